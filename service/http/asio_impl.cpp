// SPDX-License-Identifier: Apache-2.0
// The one place the networking libraries' compiled parts are built (they are
// configured for separate compilation, which keeps every other file that uses
// them quick to compile).
#include <boost/asio/impl/src.hpp>
#if PELKORA_SERVICE_TLS
#include <boost/asio/ssl/impl/src.hpp>
#endif
#include <boost/beast/src.hpp>
