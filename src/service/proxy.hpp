#pragma once
// The proxy rules of the transfer engine (transfer/proxy.hpp) by the names
// the service's callers use.
#include "transfer/proxy.hpp"

namespace vm::service {

using transfer::kProxyRefused;
using transfer::kProxyUnreachable;
using transfer::proxy_display;
using transfer::proxy_for_url;
using transfer::proxy_settings_from_environment;
using transfer::ProxySettings;

}  // namespace vm::service
