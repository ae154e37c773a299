#pragma once

#include "app/app.hpp"

#include "kestro_core/toolkit/shell.hpp"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The program's one main window: its options, and the shell that runs the App in it.
namespace tavrin::app {

inline constexpr const char* APP_ID_PREFIX = "org.tavrin.";
inline constexpr const char* WINDOW_TITLE = "Tavrin";
inline constexpr const char* UI_STATE_FILE = "ui-state";

// The embedded 256 x 256 window icon (PNG).
std::span<const std::byte> embedded_icon_png();

// The PNG's pixels as straight RGBA; none (silently) when it cannot be decoded.
std::optional<kestro_core::toolkit::IconImage> decode_icon(std::span<const std::byte> png);

// The desktop's part of the options: presentation without waiting for the vertical sync, no
// multisampling, no dithering, no depth or stencil buffer.
kestro_core::toolkit::ShellOptions desktop_window_options();

// The program's window: title, application id, icon, 1340 x 840 centred, at least 760 x 520,
// without the system's title bar and frame.
kestro_core::toolkit::ShellOptions
build_native_options(std::string_view program_name, std::string_view title,
                     std::span<const std::byte> icon_png = embedded_icon_png());

// Opens the window, builds the App in it and runs it until the window closes. The shell's
// description of the failure otherwise (no display, no OpenGL 3.3, the App could not start).
std::expected<void, std::string>
start_native_window(std::optional<std::filesystem::path> startup_path,
                    AppStartOptions options = {});

} // namespace tavrin::app
