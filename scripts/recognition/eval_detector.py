#!/usr/bin/python3
"""Detection quality of a training run's checkpoint on held-out pages, per class.

    eval_detector.py --data DATA --run RUN [--seeds 100000:100020] [--variant page|photo|scan]

Each page is scaled as the engine scales it (staff spacing to 10.6 pixels, sides padded to
multiples of 32 with white), the trunk and verifier run as the engine runs them (3 x 3
peaks above objectness 0.025, at most kInfer peaks, class probability x objectness above
0.05, per-class suppression at IoU 0.7), and each detection is matched to a label of its
class whose centre lies within half the label's size (notes and rests) or whose IoU is at
least 0.5 (everything else).
"""
import argparse
import math
import os
import sys

import numpy as np
import torch
import torch.nn.functional as F
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import labels as vocab  # noqa: E402
from detector_data import VARIANT_FILES, page_folders, staff_spacing, variant_scale  # noqa: E402
from detector_model import STRIDE, Trunk, Verifier, class_biases  # noqa: E402
from export_models import K_INFER  # noqa: E402

LAYOUT, ATTR_WIDTH = vocab.attribute_layout()


def load(run, name="checkpoint.pt"):
    state = torch.load(os.path.join(run, name), map_location="cpu")
    trunk = Trunk()
    verifier = Verifier(len(vocab.CLASSES), ATTR_WIDTH)
    trunk.load_state_dict(state["trunk"])
    verifier.load_state_dict(state["verifier"])
    trunk.eval()
    verifier.eval()
    return trunk, verifier, state.get("step")


def iou(a, b):
    ix = max(0.0, min(a[2], b[2]) - max(a[0], b[0]))
    iy = max(0.0, min(a[3], b[3]) - max(a[1], b[1]))
    inter = ix * iy
    union = (a[2] - a[0]) * (a[3] - a[1]) + (b[2] - b[0]) * (b[3] - b[1]) - inter
    return inter / union if union > 0 else 0.0


def detect(trunk, verifier, image, factor=10.6):
    """Detections of a grey page as the engine makes them: (class, box, score, attrs)."""
    spacing = image.info.get("spacing")
    w, h = image.size
    longest = max(w, h)
    target = min(max(round(longest * factor / spacing * 0.03125), 20), 128) * 32
    scale = target / longest
    nw, nh = max(32, round(w * scale)), max(32, round(h * scale))
    resized = image.resize((nw, nh), Image.LANCZOS)
    wp, hp = (nw + 31) // 32 * 32, (nh + 31) // 32 * 32
    pixels = np.ones((hp, wp), dtype=np.float32)
    pixels[:nh, :nw] = np.asarray(resized, dtype=np.float32) / 255.0
    with torch.no_grad():
        obj, f, reg = trunk(torch.from_numpy(pixels)[None, None])
        logits = obj[0, 0]
        pooled = F.max_pool2d(obj, 3, 1, 1)[0, 0]
        peak = (logits >= pooled) & (logits > math.log(1 / 39))
        rows, cols = torch.nonzero(peak, as_tuple=True)
        strength = torch.sigmoid(logits[rows, cols])
        order = torch.argsort(-strength)[:K_INFER]
        rows, cols, strength = rows[order], cols[order], strength[order]
        if rows.numel() == 0:
            return [], scale
        cls, refine, r, attr = verifier(f, reg, rows, cols)
        probs = torch.softmax(cls[0], 1)
    out = []
    for i in range(rows.numel()):
        p = probs[i, :-1]
        j = int(torch.argmax(p))
        score = float(p[j]) * float(strength[i])
        if score <= 0.05:
            continue
        rr, rf = r[0, i], refine[0, i]
        bw = math.exp(float(rr[0] + rf[2]))
        bh = math.exp(float(rr[1] + rf[3]))
        cx = float(rf[0] + rr[2] + cols[i])
        cy = float(rf[1] + rr[3] + rows[i])
        box = [(cx - bw / 2) * STRIDE / scale, (cy - bh / 2) * STRIDE / scale, (cx + bw / 2) * STRIDE / scale, (cy + bh / 2) * STRIDE / scale]
        attrs = {}
        for name, offset, size, vocab_list in LAYOUT:
            attrs[name] = vocab_list[int(torch.argmax(attr[0, i, offset : offset + size]))]
        out.append((vocab.CLASSES[j], box, score, attrs))
    out.sort(key=lambda d: -d[2])
    kept = []
    for d in out:
        if any(k[0] == d[0] and iou(k[1], d[1]) > 0.7 for k in kept):
            continue
        kept.append(d)
    return kept, scale


def matches(label, det):
    if label["cls"].startswith(("note_", "rest_", "mRest", "accid_")):
        lx = (label["box"][0] + label["box"][2]) / 2
        ly = (label["box"][1] + label["box"][3]) / 2
        dx = (det[1][0] + det[1][2]) / 2
        dy = (det[1][1] + det[1][3]) / 2
        return abs(lx - dx) <= 0.5 * (label["box"][2] - label["box"][0]) and abs(ly - dy) <= 0.5 * (label["box"][3] - label["box"][1])
    if label["cls"].startswith("barLine_"):
        # Barlines are a few pixels wide: their place across and their height count.
        lx = (label["box"][0] + label["box"][2]) / 2
        dx = (det[1][0] + det[1][2]) / 2
        top = max(label["box"][1], det[1][1])
        bottom = min(label["box"][3], det[1][3])
        return abs(lx - dx) <= 6.0 and bottom - top >= 0.5 * (label["box"][3] - label["box"][1])
    return iou(label["box"], det[1]) >= 0.5


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--data", required=True)
    parser.add_argument("--run", required=True)
    parser.add_argument("--checkpoint", default="checkpoint.pt")
    parser.add_argument("--seeds", default="100000:100020")
    parser.add_argument("--variant", default="page", choices=sorted(VARIANT_FILES))
    parser.add_argument("--engravers", default="musescore,kestro")
    parser.add_argument("--class-bias", action="append", default=[], help="CLASS=B added to the class's logit")
    parser.add_argument("--min-score", type=float, default=0.05, help="detections counted from this score")
    args = parser.parse_args()
    torch.set_num_threads(2)
    trunk, verifier, step = load(args.run, args.checkpoint)
    with torch.no_grad():
        for row, bias in class_biases(args.class_bias, vocab.CLASSES).items():
            verifier.cls.bias[row] += bias
    first, end = (int(v) for v in args.seeds.split(":"))
    stats = {}
    attr_right = {}
    for folder in page_folders(args.data, args.engravers.split(","), set(range(first, end))):
        import json

        data = json.load(open(os.path.join(folder, "labels.json")))
        labels = data[args.variant]
        if args.variant not in data:
            continue  # a page made without this variant
        image = Image.open(os.path.join(folder, VARIANT_FILES[args.variant])).convert("L")
        image.info["spacing"] = staff_spacing(data["page"]) * (
            variant_scale(data["page"], labels) if args.variant != "page" else 1.0
        )
        dets, _ = detect(trunk, verifier, image)
        dets = [d for d in dets if d[2] >= args.min_score]
        used = set()
        for label in labels:
            s = stats.setdefault(label["cls"], [0, 0, 0])
            s[0] += 1
            for k, d in enumerate(dets):
                if k in used or d[0] != label["cls"]:
                    continue
                if matches(label, d):
                    used.add(k)
                    s[1] += 1
                    if "attrs" in label:
                        for name, value in label["attrs"].items():
                            a = attr_right.setdefault(name, [0, 0])
                            a[0] += 1
                            a[1] += int(d[3].get(name) == value)
                    break
        for k, d in enumerate(dets):
            stats.setdefault(d[0], [0, 0, 0])[2] += 1
    print(f"step {step}: class labels found/labels (detections)")
    for name in vocab.CLASSES:
        if name in stats:
            total, found, detected = stats[name]
            print(f"  {name:22s} {found:5d}/{total:5d} recall {100 * found / max(total, 1):5.1f} %  precision {100 * found / max(detected, 1):5.1f} % ({detected})")
    for name, (n, right) in attr_right.items():
        print(f"  attribute {name}: {100 * right / max(n, 1):.1f} % right")


if __name__ == "__main__":
    main()
