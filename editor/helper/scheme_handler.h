// TevloSchemeHandler_TevloParametricEq: serves the page folder to WebKit's
// "tevlo-ui" scheme. A request that names no servable file fails as a missing
// file; nothing is logged.
#pragma once

#include <string>

#include <webkit2/webkit2.h>

class TevloSchemeHandler_TevloParametricEq
{
  public:
    explicit TevloSchemeHandler_TevloParametricEq (std::string root) : rootPath_ (std::move (root)) {}

    // Registers the scheme on `context`; the handler must outlive it.
    void registerOn (WebKitWebContext* context);

    void startTask (WebKitURISchemeRequest* request) const;

  private:
    std::string rootPath_;
};
