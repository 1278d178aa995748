// SPDX-License-Identifier: Apache-2.0
// The converter's core: reads the registry packages' files
// (mkxdb_read.h), merges them into one set of Chinese records per IP
// version (mkxdb_merge.h), and writes xdb files (mkxdb_write.h). Exposed as
// a library so the tests can write small files from ranges in memory.
#pragma once

#include "service/data/mkxdb_inputs.h"
#include "service/data/mkxdb_merge.h"
#include "service/data/mkxdb_read.h"
#include "service/data/mkxdb_write.h"
