// The product page with a test script in it, shown by the real helper in an
// X11 window: a bridge host between the page and a controller that keeps the
// script's answers ("probe.*") and counts the page's greetings.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "controller/bridge_host.h"
#include "controller/tevlo_controller.h"

namespace tevlo::test::editor
{

// A copy of the page folder `ui` in `folder` whose index.html loads
// `probe` before its own scripts; the folder's path, empty on failure.
inline std::string makeProbedPage (const std::string& ui, const std::string& probe, const std::string& folder)
{
    namespace fs = std::filesystem;
    std::error_code error;
    fs::remove_all (folder, error);
    fs::copy (ui, folder, fs::copy_options::recursive, error);
    if (error)
        return {};
    fs::copy_file (probe, fs::path (folder) / "probe.js", fs::copy_options::overwrite_existing, error);
    std::ifstream in (fs::path (folder) / "index.html");
    std::stringstream page;
    page << in.rdbuf ();
    std::string text = page.str ();
    const std::size_t first = text.find ("<script");
    if (error || first == std::string::npos)
        return {};
    text.insert (first, "<script src=\"probe.js\"></script>\n");
    std::ofstream (fs::path (folder) / "index.html", std::ios::trunc) << text;
    return folder;
}

class ProbingHost final : public BridgeHost
{
  public:
    ProbingHost () = default;

    void handleBridgeMessage (const char* text, std::size_t length) override
    {
        const nlohmann::json message = nlohmann::json::parse (std::string (text, length), nullptr, false);
        const std::string type = message.is_object () ? message.value ("type", "") : "";
        if (type.rfind ("probe.", 0) == 0)
        {
            answers.push_back (message);
            return;
        }
        if (type == "tevlo.ready")
            ++readyCount;
        controller->handleBridgeMessage (text, length);
    }
    void setBridgeSink (BridgeSink sink) override
    {
        pageSink = sink;
        controller->setBridgeSink (std::move (sink));
    }
    void onEditorOpened () override { controller->onEditorOpened (); }
    void onEditorClosed () override { controller->onEditorClosed (); }
    void onEditorError (const char* reason) override { controller->onEditorError (reason); }

    // A question for the test script, e.g. {"type":"probe.layout"}.
    void ask (const std::string& type)
    {
        if (pageSink)
            pageSink ("{\"type\":\"" + type + "\"}");
    }
    // The newest answer of `type` and forgets it; null when none came.
    nlohmann::json take (const std::string& type)
    {
        for (auto it = answers.rbegin (); it != answers.rend (); ++it)
            if (it->value ("type", "") == type)
            {
                nlohmann::json found = *it;
                answers.erase (std::next (it).base ());
                return found;
            }
        return nullptr;
    }
    bool has (const std::string& type) const
    {
        for (const nlohmann::json& a : answers)
            if (a.value ("type", "") == type)
                return true;
        return false;
    }

    TevloController* controller = nullptr; // set before the page opens
    int readyCount = 0;

  private:
    BridgeSink pageSink;
    std::vector<nlohmann::json> answers;
};

} // namespace tevlo::test::editor
