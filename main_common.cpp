#include "main_common.h"
