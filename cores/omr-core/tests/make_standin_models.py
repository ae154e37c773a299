"""Writes tiny stand-in recognition models for the tests and benchmarks into a folder.

    make_standin_models.py <folder> [--page]

Files written:
- lumerra-2m-trunk.onnx: "image" float32 [1, 1, H, W] -> "obj", "f", "reg". The image is
  averaged over 8 x 8 cells (stride 8); "obj" = 20 * (0.5 - cell mean), so a dark cell is a
  strong objectness peak and a white one far below any threshold; "f" holds the cell mean and
  its complement as two channels, "reg" a quarter of the mean.
- lumerra-2m-verifier.onnx: "f", "reg", int64 "cy" [K], "cx" [K] -> "cls" [1, K, C + 1],
  "refine" [1, K, 4], "r" [1, K, 4], "attr" [1, K, A]: the same row for every peak. "cls"
  picks VERIFIER_CLASS with a large margin, "refine" is 0 and "r" is (0, 0, 0.5, 0.5), which
  makes a box of exactly one cell on the peak's cell; "attr" picks entry ATTRIBUTE_CHOICE of
  each attribute. Two more outputs, "cy_seen" and "cx_seen" (float32 [K]), repeat "cy" and
  "cx".
- lumerra-evidence.onnx: the context model's 18 inputs, with their element types -> its 11
  heads, computed from the inputs: "cls" is 10 x the one-hot of the token's class id
  ("cls_ids"[..., 0]), "voice" 10 x "voice_p", "dots" 10 x "dots_p", "tup" 10 x ("stem_p",
  "grace_p", 0, 0), "chord" the score "p" and "tie" "pos_p"; "clef" chooses clef_G2, "key"
  no sharps or flats (class 7) and "time" 4/4 (class 5), each with logit 8 against 0;
  "onset_beat" and "onset_frac" are flat (all 0).
- lumerra-meta.json: stride 8, kInfer 64, the classes and attributes below.

With --page, the detector reads a whole page: the "staff_position" vocabulary starts with
"none" and the verifier chooses it, so notes carry no position estimate of their own.
"""
import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

CLASSES = [
    "measure",
    "note_quarter",
    "note_half",
    "rest_quarter",
    "rest_eighth",
    "clef_G2",
    "clef_F4",
    "barline",
    "keySig_1s",
    "meterSig_4_4",
]
VERIFIER_CLASS = "note_quarter"
ATTRIBUTES = [
    ("dots", ["0", "1", "2", "3"]),
    ("grace", ["none", "acciaccatura", "appoggiatura"]),
    ("stem_dir", ["none", "down", "up", "both"]),
    ("voice_slot", ["0", "1", "2", "3", "4"]),
    ("staff_position", [str(p) for p in range(-12, 13)]),
]
# The entry each attribute row picks: no dots, no grace, stem up, voice 1, position -3.
ATTRIBUTE_CHOICE = {"dots": 0, "grace": 0, "stem_dir": 2, "voice_slot": 1, "staff_position": 9}
STRIDE = 8
K_INFER = 64
MAX_TOKENS = 256

OPSET = [helper.make_opsetid("", 13)]

if "--page" in sys.argv[2:]:
    ATTRIBUTES[-1] = ("staff_position", ["none"] + [str(p) for p in range(-12, 13)])
    ATTRIBUTE_CHOICE["staff_position"] = 0


def constant(name, values, dtype=np.float32):
    return helper.make_node(
        "Constant", [], [name], value=numpy_helper.from_array(np.array(values, dtype=dtype), name)
    )


def save(graph, path):
    model = helper.make_model(graph, opset_imports=OPSET)
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, path)


def rows_like(count_source, row, output, prefix):
    """Nodes that expand `row` to [1, K, len(row)], K being the length of the 1-D shape
    `count_source` names."""
    return [
        constant(prefix + "_row", [[row]]),
        constant(prefix + "_one", [1], np.int64),
        constant(prefix + "_width", [len(row)], np.int64),
        helper.make_node(
            "Concat", [prefix + "_one", count_source, prefix + "_width"], [prefix + "_shape"], axis=0
        ),
        helper.make_node("Expand", [prefix + "_row", prefix + "_shape"], [output]),
    ]


def trunk(path):
    nodes = [
        helper.make_node(
            "AveragePool", ["image"], ["pool"], kernel_shape=[STRIDE, STRIDE], strides=[STRIDE, STRIDE]
        ),
        constant("half", 0.5),
        constant("gain", 20.0),
        constant("one", 1.0),
        constant("quarter", 0.25),
        helper.make_node("Sub", ["half", "pool"], ["centred"]),
        helper.make_node("Mul", ["centred", "gain"], ["obj"]),
        helper.make_node("Sub", ["one", "pool"], ["complement"]),
        helper.make_node("Concat", ["pool", "complement"], ["f"], axis=1),
        helper.make_node("Mul", ["pool", "quarter"], ["reg"]),
    ]
    graph = helper.make_graph(
        nodes,
        "trunk",
        [helper.make_tensor_value_info("image", TensorProto.FLOAT, [1, 1, "H", "W"])],
        [
            helper.make_tensor_value_info("obj", TensorProto.FLOAT, [1, 1, "h", "w"]),
            helper.make_tensor_value_info("f", TensorProto.FLOAT, [1, 2, "h", "w"]),
            helper.make_tensor_value_info("reg", TensorProto.FLOAT, [1, 1, "h", "w"]),
        ],
    )
    save(graph, path)


def attribute_row():
    row = []
    for name, vocab in ATTRIBUTES:
        logits = [0.0] * len(vocab)
        logits[ATTRIBUTE_CHOICE[name]] = 10.0
        row += logits
    return row


def verifier(path):
    cls = [0.0] * (len(CLASSES) + 1)
    cls[CLASSES.index(VERIFIER_CLASS)] = 12.0
    nodes = [helper.make_node("Shape", ["cy"], ["count"])]
    nodes += rows_like("count", cls, "cls", "cls")
    nodes += rows_like("count", [0.0, 0.0, 0.0, 0.0], "refine", "refine")
    nodes += rows_like("count", [0.0, 0.0, 0.5, 0.5], "r", "r")
    nodes += rows_like("count", attribute_row(), "attr", "attr")
    # The grid cells it was asked about, as float32, for the tests to read back.
    nodes.append(helper.make_node("Cast", ["cy"], ["cy_seen"], to=TensorProto.FLOAT))
    nodes.append(helper.make_node("Cast", ["cx"], ["cx_seen"], to=TensorProto.FLOAT))
    graph = helper.make_graph(
        nodes,
        "verifier",
        [
            helper.make_tensor_value_info("f", TensorProto.FLOAT, [1, 2, "h", "w"]),
            helper.make_tensor_value_info("reg", TensorProto.FLOAT, [1, 1, "h", "w"]),
            helper.make_tensor_value_info("cy", TensorProto.INT64, ["K"]),
            helper.make_tensor_value_info("cx", TensorProto.INT64, ["K"]),
        ],
        [
            helper.make_tensor_value_info(name, TensorProto.FLOAT, [1, "K", width])
            for name, width in [
                ("cls", len(CLASSES) + 1),
                ("refine", 4),
                ("r", 4),
                ("attr", len(attribute_row())),
            ]
        ]
        + [
            helper.make_tensor_value_info("cy_seen", TensorProto.FLOAT, ["K"]),
            helper.make_tensor_value_info("cx_seen", TensorProto.FLOAT, ["K"]),
        ],
    )
    save(graph, path)


CONTEXT_INPUTS = [
    ("fam", TensorProto.INT16, []),
    ("cls_ids", TensorProto.INT16, [3]),
    ("cls_p", TensorProto.FLOAT, [3]),
    ("p", TensorProto.FLOAT, []),
    ("geo", TensorProto.FLOAT, [13]),
    ("staffpos", TensorProto.INT8, []),
    ("nstaves", TensorProto.INT8, []),
    ("sys", TensorProto.INT16, []),
    ("col", TensorProto.INT32, []),
    ("pos_v", TensorProto.INT8, []),
    ("pos_p", TensorProto.FLOAT, []),
    ("dots_p", TensorProto.FLOAT, [4]),
    ("voice_p", TensorProto.FLOAT, [4]),
    ("grace_p", TensorProto.FLOAT, [3]),
    ("stem_p", TensorProto.FLOAT, [3]),
    ("cls_mask", TensorProto.INT8, []),
    ("attr_mask", TensorProto.INT8, []),
    ("pad", TensorProto.BOOL, []),
]
CONTEXT_HEADS = [
    ("clef", 21),
    ("time", 24),
    ("key", 16),
    ("cls", len(CLASSES)),
    ("voice", 4),
    ("onset_beat", 16),
    ("onset_frac", 48),
    ("chord", 1),
    ("tie", 1),
    ("tup", 8),
    ("dots", 4),
]


def context(path):
    nodes = [
        helper.make_node("Shape", ["fam"], ["fam_shape"]),
        constant("second", [1], np.int64),
        constant("end", [2], np.int64),
        helper.make_node("Slice", ["fam_shape", "second", "end"], ["count"]),
        constant("ten", 10.0),
        constant("last_axis", [2], np.int64),
    ]
    # Fixed choices: clef_G2, key class 7 (no sharps or flats), time class 5 (4/4).
    for name, width, chosen in [("clef", 21, 0), ("key", 16, 7), ("time", 24, 5)]:
        row = [0.0] * width
        row[chosen] = 8.0
        nodes += rows_like("count", row, name, "head_" + name)
    for name, width in [("onset_beat", 16), ("onset_frac", 48)]:
        nodes += rows_like("count", [0.0] * width, name, "head_" + name)
    # "cls": 10 x one-hot of the first class id.
    nodes += [
        constant("zero_at", [0], np.int64),
        constant("one_at", [1], np.int64),
        helper.make_node("Slice", ["cls_ids", "zero_at", "one_at", "last_axis"], ["first_id"]),
        helper.make_node("Squeeze", ["first_id", "last_axis"], ["class_id16"]),
        helper.make_node("Cast", ["class_id16"], ["class_id"], to=TensorProto.INT64),
        constant("depth", [len(CLASSES)], np.int64),
        constant("hot", [0.0, 10.0]),
        helper.make_node("OneHot", ["class_id", "depth", "hot"], ["cls"], axis=-1),
        helper.make_node("Mul", ["voice_p", "ten"], ["voice"]),
        helper.make_node("Mul", ["dots_p", "ten"], ["dots"]),
        helper.make_node("Unsqueeze", ["p", "last_axis"], ["chord"]),
        helper.make_node("Unsqueeze", ["pos_p", "last_axis"], ["tie"]),
    ]
    nodes += rows_like("count", [0.0, 0.0], "tup_rest", "head_tup")
    nodes += [
        helper.make_node("Concat", ["stem_p", "grace_p", "tup_rest"], ["tup_logits"], axis=2),
        helper.make_node("Mul", ["tup_logits", "ten"], ["tup"]),
    ]
    graph = helper.make_graph(
        nodes,
        "context",
        [
            helper.make_tensor_value_info(name, kind, [1, "len"] + extra)
            for name, kind, extra in CONTEXT_INPUTS
        ],
        [
            helper.make_tensor_value_info(name, TensorProto.FLOAT, [1, "len", width])
            for name, width in CONTEXT_HEADS
        ],
    )
    save(graph, path)


def metadata(path):
    attrs = []
    offset = 0
    for name, vocab in ATTRIBUTES:
        attrs.append({"name": name, "offset": offset, "size": len(vocab), "vocab": vocab})
        offset += len(vocab)
    document = {
        "classes": CLASSES,
        "maxTokens": MAX_TOKENS,
        "attrs": attrs,
        "detectors": {"2m": {"stride": STRIDE, "kInfer": K_INFER}},
    }
    with open(path, "w", encoding="utf-8") as out:
        json.dump(document, out, indent=1)


folder = sys.argv[1]
os.makedirs(folder, exist_ok=True)
trunk(os.path.join(folder, "lumerra-2m-trunk.onnx"))
verifier(os.path.join(folder, "lumerra-2m-verifier.onnx"))
context(os.path.join(folder, "lumerra-evidence.onnx"))
metadata(os.path.join(folder, "lumerra-meta.json"))
