#!/usr/bin/env bash
# Makes the hostile inputs of the reader checks (PDFs that take hours or gigabytes to draw,
# a FIFO, a device and a 6 GB file, a tag of a million attributes, a bar of 65,535 voices,
# a zip bomb, a runtime library cut short, ...) and reads each one as the program does in a
# process limited to 1 GB of address space (`ulimit -v 1048576`), printing what came of it,
# the time and the peak memory.
#   fuzz/measure_memory.sh [build folder]   (default build/test, which must hold the
#                                            score, page, model, midi and base cores)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build/test}
WORK=$(mktemp -d /tmp/tavrin-hostile-XXXXXX)
trap 'rm -rf "$WORK"' EXIT

g++ -std=c++23 -O2 -ffp-contract=off \
  -I "$ROOT/cores/base-core/include" -I "$ROOT/cores/midi-core/include" \
  -I "$ROOT/cores/score-core/include" -I "$ROOT/cores/page-core/include" \
  -I "$ROOT/cores/model-core/include" \
  "$ROOT/fuzz/read_inputs.cpp" -o "$WORK/read_inputs" \
  "$BUILD/cores/page-core/libpage_core.a" "$BUILD/cores/model-core/libmodel_core.a" \
  "$BUILD/cores/score-core/libscore_core.a" "$BUILD/cores/midi-core/libmidi_core.a" \
  "$BUILD/cores/base-core/libbase_core.a" \
  $(pkg-config --libs poppler-cpp libpng libjpeg stb) -lzip -lz -lcrypto -ldl -lpthread

/usr/bin/python3 - "$WORK" "$ROOT" <<'PY'
import io, os, pathlib, sys, zipfile, zlib
work, root = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])

def pdf(content, resources=b"<< >>", extra=()):
    data = zlib.compress(content, 9)
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources "
               + resources + b" >>",
               b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(data) + data + b"\nendstream"]
    objects += list(extra)
    out, offsets = b"%PDF-1.4\n", []
    for n, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % n + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return out

(work / "lines-2M.pdf").write_bytes(pdf(b"0 0 m 612 792 l S\n" * 2_000_000))
(work / "saves-250k.pdf").write_bytes(pdf(b"q\n" * 250_000))
(work / "saves-20M.pdf").write_bytes(pdf(b"q\n" * 20_000_000))
(work / "empty.pdf").write_bytes(b"%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
                                 b"2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n"
                                 b"trailer\n<< /Root 1 0 R >>\n%%EOF\n")

head = (b'<score-partwise version="3.1"><part-list><score-part id="P1"><part-name>P</part-name>'
        b'</score-part></part-list><part id="P1"><measure number="1"><attributes><divisions>1'
        b'</divisions><time><beats>4</beats><beat-type>4</beat-type></time></attributes>')
tail = b"</measure></part></score-partwise>"
note = b"<note><pitch><step>C</step><octave>4</octave></pitch><duration>1</duration><voice>%d</voice></note>"
attrs = b"<note" + b"".join(b' a%d="1"' % i for i in range(1_000_000)) + \
        b"><pitch><step>C</step><octave>4</octave></pitch><duration>1</duration></note>"
(work / "attributes-1M.musicxml").write_bytes(head + attrs + tail)
with zipfile.ZipFile(work / "attributes-1M.mxl", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("META-INF/container.xml",
               '<container><rootfiles><rootfile full-path="s.xml"/></rootfiles></container>')
    z.writestr("s.xml", head + attrs + tail)
voices = []
for i in range(200_000):
    voices.append(b"<backup><duration>1</duration></backup>" if i % 65535 else b"")
    voices.append(note % (i % 65535 + 1))
(work / "voices-65535.musicxml").write_bytes(head + b"".join(voices) + tail)
with zipfile.ZipFile(work / "zip-bomb.mxl", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("META-INF/container.xml",
               '<container><rootfiles><rootfile full-path="s.xml"/></rootfiles></container>')
    z.writestr("s.xml", head + b" " * (1 << 30) + tail)
(work / "nested-part.musicxml").write_bytes(
    head + note % 1 + b'</measure><part id="P2"><measure>' + note % 1 + b"</measure></part>" + tail)
(work / "nul.musicxml").write_bytes(head.replace(b"<part-name>P", b"<part-name>P\0") + note % 1 + tail)
(work / "empty.musicxml").write_bytes(b"<score-partwise/>")

# A PNG whose text chunk holds %PDF.
from PIL import Image, PngImagePlugin
info = PngImagePlugin.PngInfo()
info.add_text("Comment", "%PDF-1.7 scanned")
image = Image.new("L", (1200, 1600), 240)
buffer = io.BytesIO()
image.save(buffer, "PNG", pnginfo=info)
(work / "pdf-marker.png").write_bytes(buffer.getvalue())

# Photos: a progressive JPEG whose first scan is repeated 10,000 times, a PNG whose pixel
# data inflates to 10 GiB of zeros (the picture itself needs 512 MB of them), a PNG of 145
# bytes whose text chunk says it is 2 GB long.
buffer = io.BytesIO()
Image.new("L", (1200, 1600), 240).save(buffer, "JPEG", progressive=True)
jpeg = buffer.getvalue()
scans, at = [], 2
while at + 4 <= len(jpeg) and jpeg[at + 1] != 0xD9:
    length = int.from_bytes(jpeg[at + 2:at + 4], "big")
    end = at + 2 + length
    if jpeg[at + 1] == 0xDA:
        while not (jpeg[end] == 0xFF and jpeg[end + 1] != 0 and not 0xD0 <= jpeg[end + 1] <= 0xD7):
            end += 1
        scans.append((at, end))
    at = end
at, end = min(scans, key=lambda scan: scan[1] - scan[0])  # the smallest scan, repeated
(work / "scans-10000.jpg").write_bytes(jpeg[:end] + jpeg[at:end] * 10_000 + jpeg[end:])
def chunk(kind, data):
    return len(data).to_bytes(4, "big") + kind + data + zlib.crc32(kind + data).to_bytes(4, "big")
signature = b"\x89PNG\r\n\x1a\n"
ihdr = chunk(b"IHDR", (8000).to_bytes(4, "big") * 2 + bytes([16, 6, 0, 0, 0]))
packer = zlib.compressobj(9)
zeros = bytes(1 << 24)
idat = b"".join(packer.compress(zeros) for _ in range(640)) + packer.flush()
(work / "inflate-10G.png").write_bytes(signature + ihdr + chunk(b"IDAT", idat) + chunk(b"IEND", b""))
small = chunk(b"IHDR", (1).to_bytes(4, "big") * 2 + bytes([8, 0, 0, 0, 0]))
text = (0x7FFF_FFF0).to_bytes(4, "big") + b"tEXt" + b"Comment\0" + b"x" * 84
(work / "text-2G.png").write_bytes(signature + small + text + chunk(b"IEND", b""))

# Forty pages that all draw one content stream of nested forms, each of which would take hours.
def nested_pages(pages, depth=4, fan_out=100):
    form = lambda k: b"%d 0 R" % (4 + k)
    first = 5 + depth
    kids = b" ".join(b"%d 0 R" % (first + p) for p in range(pages))
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>",
               b"<< /Type /Pages /Kids [" + kids + b"] /Count %d >>" % pages]
    def stream(dictionary, body):
        return b"<< " + dictionary + b" /Length %d >>\nstream\n" % len(body) + body + b"\nendstream"
    objects.append(stream(b"", b"/F%d Do\n" % depth))
    box = b"/Type /XObject /Subtype /Form /BBox [0 0 612 792]"
    objects.append(stream(box, b"0 0 m 612 792 l S\n"))
    for k in range(1, depth + 1):
        objects.append(stream(box + b" /Resources << /XObject << /F%d " % (k - 1) + form(k - 1)
                              + b" >> >>", b"/F%d Do\n" % (k - 1) * fan_out))
    for _ in range(pages):
        objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 3 0 R "
                       b"/Resources << /XObject << /F%d " % depth + form(depth) + b" >> >> >>")
    out, offsets = b"%PDF-1.4\n", []
    for n, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % n + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return out
(work / "shared-40.pdf").write_bytes(nested_pages(40))

library = root / "third-party/onnxruntime/linux-x64/libonnxruntime.so.1"
data = library.read_bytes()
(work / "cut-runtime.so").write_bytes(data[: len(data) * 3 // 4])
with open(work / "huge-6G.pdf", "wb") as f:
    f.truncate(6 << 30)
with open(work / "huge-6G.musicxml", "wb") as f:
    f.truncate(6 << 30)
os.mkfifo(work / "fifo.musicxml")
os.mkfifo(work / "fifo.pdf")
PY

cd "$WORK"
for input in lines-2M.pdf saves-250k.pdf saves-20M.pdf empty.pdf pdf-marker.png huge-6G.pdf \
    fifo.pdf attributes-1M.musicxml attributes-1M.mxl voices-65535.musicxml zip-bomb.mxl \
    nested-part.musicxml nul.musicxml empty.musicxml huge-6G.musicxml fifo.musicxml \
    /dev/zero cut-runtime.so scans-10000.jpg inflate-10G.png text-2G.png; do
  printf '%-24s %8s bytes  ' "$(basename "$input")" "$(stat -c %s "$input" 2>/dev/null || echo -)"
  (ulimit -v 1048576; timeout 600 ./read_inputs "$input" | cut -f2-) || echo "exit $?"
done
# The forty slow pages read twice in one process, as the view opens a file and the read takes
# it: the second reading draws none of the pages that passed their budget.
printf '%-24s %8s bytes\n' shared-40.pdf "$(stat -c %s shared-40.pdf)"
(ulimit -v 1048576; timeout 1200 ./read_inputs shared-40.pdf shared-40.pdf |
  cut -f2- | sed 's/; Page [0-9]* could not be read: [^;]*//2g') || echo "exit $?"
