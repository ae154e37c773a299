"""Bounding boxes of the paths and polylines of an engraver's SVG page."""
import re
import xml.etree.ElementTree as ET
from dataclasses import dataclass

NUMBER = re.compile(r"[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?")
TOKEN = re.compile(r"[MLCQZHVmlcqzhv]|[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?")


@dataclass
class Element:
    cls: str
    kind: str  # "path" or "polyline"
    fill: str
    stroke_width: float
    box: tuple  # x1, y1, x2, y2 in SVG pixels (strokes included)
    points: list  # polyline points, or the path's end points


def _cubic(p0, p1, p2, p3, t):
    u = 1.0 - t
    return (
        u * u * u * p0[0] + 3 * u * u * t * p1[0] + 3 * u * t * t * p2[0] + t * t * t * p3[0],
        u * u * u * p0[1] + 3 * u * u * t * p1[1] + 3 * u * t * t * p2[1] + t * t * t * p3[1],
    )


def path_points(d):
    """Points on an SVG path (curves sampled), absolute and relative commands."""
    tokens = TOKEN.findall(d)
    points = []
    i = 0
    command = "M"
    current = (0.0, 0.0)
    start = (0.0, 0.0)

    def take(n):
        nonlocal i
        values = [float(v) for v in tokens[i : i + n]]
        i += n
        return values

    while i < len(tokens):
        if tokens[i].isalpha():
            command = tokens[i]
            i += 1
            if command in "Zz":
                current = start
                continue
        rel = command.islower()
        base = current if rel else (0.0, 0.0)
        c = command.upper()
        if c in "ML":
            x, y = take(2)
            current = (base[0] + x, base[1] + y)
            if c == "M":
                start = current
                command = "l" if rel else "L"
            points.append(current)
        elif c == "H":
            (x,) = take(1)
            current = ((current[0] if rel else 0.0) + x, current[1])
            points.append(current)
        elif c == "V":
            (y,) = take(1)
            current = (current[0], (current[1] if rel else 0.0) + y)
            points.append(current)
        elif c == "C":
            v = take(6)
            p1 = (base[0] + v[0], base[1] + v[1])
            p2 = (base[0] + v[2], base[1] + v[3])
            p3 = (base[0] + v[4], base[1] + v[5])
            for k in range(1, 9):
                points.append(_cubic(current, p1, p2, p3, k / 8.0))
            current = p3
        elif c == "Q":
            v = take(4)
            p1 = (base[0] + v[0], base[1] + v[1])
            p2 = (base[0] + v[2], base[1] + v[3])
            for k in range(1, 9):
                t = k / 8.0
                u = 1 - t
                points.append(
                    (u * u * current[0] + 2 * u * t * p1[0] + t * t * p2[0], u * u * current[1] + 2 * u * t * p1[1] + t * t * p2[1])
                )
            current = p2
        else:
            i += 1
    return points


def read_svg(path):
    root = ET.parse(path).getroot()
    width = float(root.get("width").replace("px", ""))
    height = float(root.get("height").replace("px", ""))
    elements = []
    for node in root.iter():
        cls = node.get("class")
        if not cls:
            continue
        tag = node.tag.split("}")[-1]
        stroke = float(node.get("stroke-width", "0") or 0)
        if tag == "polyline":
            pts = [tuple(float(v) for v in p.split(",")) for p in node.get("points").split()]
        elif tag == "path":
            pts = path_points(node.get("d", ""))
        else:
            continue
        if not pts:
            continue
        transform = node.get("transform")
        if transform:
            m = re.fullmatch(r"\s*matrix\(([^)]*)\)\s*", transform)
            if not m:
                raise ValueError(f"unsupported transform {transform}")
            a, b, c, d, e, f = (float(v) for v in re.split(r"[ ,]+", m.group(1).strip()))
            pts = [(a * x + c * y + e, b * x + d * y + f) for x, y in pts]
            stroke *= (abs(a * d - b * c)) ** 0.5
        xs = [p[0] for p in pts]
        ys = [p[1] for p in pts]
        h = stroke / 2.0
        box = (min(xs) - h, min(ys) - h, max(xs) + h, max(ys) + h)
        elements.append(Element(cls, tag, (node.get("fill") or "").lower(), stroke, box, pts))
    return width, height, elements


def union(boxes):
    return (
        min(b[0] for b in boxes),
        min(b[1] for b in boxes),
        max(b[2] for b in boxes),
        max(b[3] for b in boxes),
    )


def overlaps(a, b, margin=0.0):
    return a[0] - margin <= b[2] and b[0] - margin <= a[2] and a[1] - margin <= b[3] and b[1] - margin <= a[3]


def group_boxes(items, box_of, margin):
    """Groups of items whose boxes touch (within margin), transitively."""
    groups = []
    for item in items:
        box = box_of(item)
        merged = [g for g in groups if any(overlaps(box, box_of(o), margin) for o in g)]
        for g in merged:
            groups.remove(g)
        groups.append(sum(merged, []) + [item])
    return groups
