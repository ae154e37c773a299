#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kestro_core/toolkit/shapes.hpp"

// Textures that the UI uploads: page images as straight RGBA pixels.
namespace kestro_core::toolkit {

struct TextureError {
    enum class Kind : uint8_t { Empty = 0, ByteCount = 1, TooLarge = 2, Renderer = 3 };
    Kind kind = Kind::Empty;
    uint32_t limit = 0;

    // "an image needs a width and a height of at least 1 pixel",
    // "the pixel data does not hold width x height x 4 bytes",
    // "the image is larger than the renderer's texture limit of N pixels",
    // "the renderer could not take the image"
    std::string message() const;
    bool operator==(const TextureError&) const = default;
};

namespace detail {
struct TextureStore;
}

// The one owner of an uploaded texture: it is freed when the handle goes (or with the
// context, whichever is first).
class TextureHandle {
public:
    TextureHandle() = default;
    TextureHandle(TextureHandle&& other) noexcept;
    TextureHandle& operator=(TextureHandle&& other) noexcept;
    TextureHandle(const TextureHandle&) = delete;
    TextureHandle& operator=(const TextureHandle&) = delete;
    ~TextureHandle();

    bool valid() const { return store_ != nullptr; }
    TextureId id() const { return id_; }
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    const std::string& name() const { return name_; }
    // Frees the texture now.
    void reset();

private:
    friend struct detail::TextureStore;
    std::shared_ptr<detail::TextureStore> store_;
    TextureId id_;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    std::string name_;
};

} // namespace kestro_core::toolkit
