// SPDX-License-Identifier: Apache-2.0
// Stand-in umbrella for the darwin-check build: the AppKit classes our code uses.
#pragma once
#import <AppKit/NSApplication.h>
#import <AppKit/NSImage.h>
#import <AppKit/NSMenu.h>
#import <AppKit/NSPasteboard.h>
#import <AppKit/NSRunningApplication.h>
#import <AppKit/NSStatusBar.h>
#import <Foundation/Foundation.h>
