#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestro_core/toolkit/atspi_tree.hpp"
#include "kestro_core/toolkit/response.hpp"

// The bridge between the toolkit's accessibility log and the desktop's accessibility layer
// (AT-SPI2 over D-Bus). It runs on a thread of its own that owns its bus connections and
// answers screen readers from the last frame handed to it; the UI thread only hands frames
// over and collects requests (clicks, focus moves), and never waits for the bridge.
namespace kestro_core::toolkit {

struct AccessBridgeOptions {
    // The application's name as screen readers list it.
    std::string app_name;
    std::string toolkit_name = "kestro";
    std::string toolkit_version = "1.0";
    // Called on the bridge's thread when it wants a frame: once connected, and when a
    // request waits (it should wake the UI loop).
    std::function<void()> wake;
};

class AccessBridge {
public:
    // The bridge, when the desktop may have an accessibility bus (AT_SPI_BUS_ADDRESS, or a
    // session bus to ask) and NO_AT_BRIDGE is not set; none otherwise. It never blocks:
    // connecting happens on the bridge's thread, and a desktop without the accessibility
    // services leaves the bridge idle without a word.
    static std::unique_ptr<AccessBridge> start(AccessBridgeOptions options);
    ~AccessBridge();
    AccessBridge(const AccessBridge&) = delete;
    AccessBridge& operator=(const AccessBridge&) = delete;

    // The accessibility registry has taken the application: frames are worth handing over.
    bool connected() const;
    // The frame's tree. A frame the bridge has not read yet is replaced; its events are kept.
    void publish(AccessFrame frame);
    // The requests made since the last call, oldest first.
    std::vector<AccessRequest> take_requests();

    struct Shared;

private:
    explicit AccessBridge(std::shared_ptr<Shared> shared);
    std::shared_ptr<Shared> shared_;
};

} // namespace kestro_core::toolkit
