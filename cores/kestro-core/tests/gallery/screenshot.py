"""Reading a gallery screenshot with ImageMagick, shared by the gallery checks."""
import subprocess


def read_screenshot(path):
    """Returns the screenshot's width, height and a pixel(x, y) reader of (r, g, b)."""
    size = subprocess.run(["identify", "-format", "%w %h", path], check=True,
                          capture_output=True, text=True).stdout.split()
    width, height = int(size[0]), int(size[1])
    raw = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], check=True,
                         capture_output=True).stdout
    assert len(raw) == width * height * 3, "unexpected screenshot size"

    def pixel(x, y):
        i = (y * width + x) * 3
        return tuple(raw[i:i + 3])

    return width, height, pixel
