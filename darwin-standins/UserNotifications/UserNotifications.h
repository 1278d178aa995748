// Stand-in umbrella for the darwin-check build: the UserNotifications classes our code uses.
#pragma once
#import <Foundation/Foundation.h>
