"""Writes the seed corpus of the page intake fuzz target into the folder given."""
import io
import pathlib
import sys
import zlib

from PIL import Image, ImageDraw


def pdf(pages, prefix=b"", compress=False, broken_xref=False):
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>"]
    kids = " ".join("%d 0 R" % (3 + 2 * i) for i in range(len(pages)))
    objects.append(("<< /Type /Pages /Kids [%s] /Count %d >>" % (kids, len(pages))).encode())
    for i, content in enumerate(pages):
        objects.append(("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents %d 0 R "
                        "/Resources << >> >>" % (4 + 2 * i)).encode())
        data = zlib.compress(content) if compress else content
        head = b"<< /Length %d%s >>" % (len(data), b" /Filter /FlateDecode" if compress else b"")
        objects.append(head + b"\nstream\n" + data + b"\nendstream")
    out = prefix + b"%PDF-1.4\n"
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % (offset + (7 if broken_xref else 0))
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return out


def staves():
    content = b"0 g\n"
    for staff in range(4):
        top = 720 - staff * 72
        for line in range(5):
            content += b"60 %.1f 492 0.8 re f\n" % (top - line * 8)
        for note in range(6):
            content += b"%d %.1f 9 7 re f\n" % (90 + note * 60, top - 4 - (note % 5) * 4)
    return content


def photo(mode, fmt, **options):
    image = Image.new(mode, (96, 128), "white")
    draw = ImageDraw.Draw(image)
    for staff in range(3):
        for line in range(5):
            y = 20 + staff * 36 + line * 5
            draw.line((8, y, 88, y), fill="black")
    buffer = io.BytesIO()
    image.save(buffer, fmt, **options)
    return buffer.getvalue()


def main():
    corpus = pathlib.Path(sys.argv[1])
    corpus.mkdir(parents=True, exist_ok=True)
    seeds = {
        "staves.pdf": pdf([staves()]),
        "two-pages.pdf": pdf([staves(), b"0 0 m 612 792 l S\n"]),
        "compressed.pdf": pdf([staves()], compress=True),
        "junk-before.pdf": pdf([staves()], prefix=b"junk\n"),
        "broken-xref.pdf": pdf([staves()], broken_xref=True),
        "no-pages.pdf": pdf([]),
        "grey.png": photo("L", "PNG"),
        "palette.png": photo("P", "PNG"),
        "interlaced.png": photo("RGB", "PNG", interlace=1),
        "grey.jpg": photo("L", "JPEG", quality=80),
        "colour.jpg": photo("RGB", "JPEG", quality=80),
        "colour.bmp": photo("RGB", "BMP"),
    }
    for name, data in seeds.items():
        (corpus / name).write_bytes(data)


if __name__ == "__main__":
    main()
