/*
 * Prepares the program's window and runs the App inside the toolkit's shell. The options are built
 * in layers: presentation settings first, then title, icon and sizes, and last the state file, if
 * there is a folder for it. The shell calls back with its context to create the App, and a small
 * adapter then owns the App and passes each frame on to it. A failure of the shell comes back to
 * the caller as text.
 */
#include "app/window.hpp"

#include "kestro_embed/tavrin_icon.hpp"

#include <stb_image.h>

#include <climits>
#include <cstring>
#include <memory>
#include <utility>

namespace tavrin::app {

namespace toolkit = kestro_core::toolkit;

std::span<const std::byte> embedded_icon_png() {
    return kestro_embed::tavrin_icon();
}

std::optional<toolkit::IconImage> decode_icon(std::span<const std::byte> png) {
    // stb_image takes the length as an int, so a larger buffer is refused here, before the cast
    // below could change its value.
    if (png.empty() || png.size() > static_cast<std::size_t>(INT_MAX)) {
        return std::nullopt;
    }
    int width = 0;
    int height = 0;
    int channels = 0;
    // The final 4 asks stb_image for RGBA whatever the PNG holds; `channels` reports the file's
    // own count and must not be used to size the buffer.
    std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
        stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png.data()),
                              static_cast<int>(png.size()), &width, &height, &channels, 4),
        stbi_image_free);
    if (!pixels || width <= 0 || height <= 0) {
        return std::nullopt;
    }
    toolkit::IconImage icon;
    icon.width = static_cast<uint32_t>(width);
    icon.height = static_cast<uint32_t>(height);
    // Both sides are widened before multiplying, so the product is not formed in int; a 256 x 256
    // icon gives 262144 bytes.
    const std::size_t bytes =
        static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    icon.rgba.assign(pixels.get(), pixels.get() + bytes);
    return icon;
}

toolkit::ShellOptions desktop_window_options() {
    toolkit::ShellOptions options;
    options.swap_interval = 0;
    options.samples = 0;
    options.dithering = false;
    options.depth_bits = 0;
    options.stencil_bits = 0;
    return options;
}

toolkit::ShellOptions build_native_options(std::string_view program_name, std::string_view title,
                                           std::span<const std::byte> icon_png) {
    toolkit::ShellOptions options = desktop_window_options();
    options.title = std::string(title);
    options.app_id = std::string(APP_ID_PREFIX) + std::string(program_name);
    options.icon = decode_icon(icon_png);
    options.inner_size = {1340.0f, 840.0f};
    options.min_inner_size = toolkit::Vec2{760.0f, 520.0f};
    options.decorations = false;
    options.centered = true; // and the window's place and size are never stored
    return options;
}

namespace {

// The shell's hooks on the App: each frame runs `App::ui`; the App saves nothing into the
// shell's state, which keeps the toolkit's memory every 30 s and at exit.
class AppShell final : public toolkit::ShellApp {
public:
    explicit AppShell(std::unique_ptr<App> app) : app_(std::move(app)) {}

    void update(toolkit::Ui& ui) override { app_->ui(ui); }
    double auto_save_interval() const override { return 30.0; }
    bool persist_memory() const override { return true; }

private:
    std::unique_ptr<App> app_;
};

} // namespace

std::expected<void, std::string>
start_native_window(std::optional<std::filesystem::path> startup_path, AppStartOptions options) {
    toolkit::ShellOptions shell = build_native_options("tavrin", WINDOW_TITLE);
    // No state folder: nothing is kept between runs, silently.
    if (auto folder =
            platform::ui_state_folder(platform::AppIdentity::current(), options.environment)) {
        shell.state_file = *folder / UI_STATE_FILE;
    }
    // This may run only once, because it moves the path and the options out of the enclosing
    // function. The state folder above reads `options.environment`, so it has to be worked out
    // before this runs.
    const toolkit::AppCreator create = [&](toolkit::Context& ctx)
        -> std::expected<std::unique_ptr<toolkit::ShellApp>, std::string> {
        auto app = App::create(ctx, std::move(startup_path), std::move(options));
        if (!app) {
            return std::unexpected(app.error().message());
        }
        return std::make_unique<AppShell>(std::move(*app));
    };
    auto shown = toolkit::run_shell(shell, create);
    if (!shown) {
        return std::unexpected(shown.error().message());
    }
    return {};
}

} // namespace tavrin::app
