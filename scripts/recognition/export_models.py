#!/usr/bin/python3
"""Writes the four model files of the sheet reader from a training run.

    export_models.py --run RUN --out products/tavrin/assets/models/lumerra-2m [--flat-attribute voice_slot]
    export_models.py --out DIR --flat-attribute voice_slot     # edits the verifier in DIR
    export_models.py --out DIR --class-bias barLine_final=1.0  # likewise

- lumerra-2m-trunk.onnx and lumerra-2m-verifier.onnx: the trained detector (float32);
- lumerra-meta.json: the classes, the attribute heads, the token limit and the detector's
  stride and peak count;
- lumerra-evidence.onnx: the context model until one is trained: it takes all 18 inputs the
  engine feeds and reads nothing of its own: its "cls" head repeats the token's own class
  (the detector's), every other head is flat (no clef, key or time, voices, onsets, dots or
  tuplets it is sure of; chord and tie at one half).

Each exported graph is checked to declare exactly the inputs the engine feeds, by name.
"""
import argparse
import json
import os
import sys

import numpy as np
import onnx
import torch
from onnx import TensorProto, helper, numpy_helper

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import labels as vocab  # noqa: E402
from detector_model import STRIDE, Trunk, Verifier, class_biases  # noqa: E402

K_INFER = 2048
MAX_TOKENS = 512
OPSET = 13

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


def context_heads():
    return [
        ("clef", 21),
        ("time", 24),
        ("key", 16),
        ("cls", len(vocab.CLASSES)),
        ("voice", 4),
        ("onset_beat", 16),
        ("onset_frac", 48),
        ("chord", 1),
        ("tie", 1),
        ("tup", 8),
        ("dots", 4),
    ]


def const(name, values, dtype=np.float32):
    return helper.make_node("Constant", [], [name], value=numpy_helper.from_array(np.array(values, dtype=dtype), name))


def neutral_context(path):
    """A context model that keeps every input and abstains."""
    nodes = [const("zero_f", 0.0), const("last", [2], np.int64)]
    # A zero per token that depends on every input (Equal(x, x) is never NaN), so that no
    # input is left out of the graph.
    terms = []
    for name, kind, extra in CONTEXT_INPUTS:
        nodes.append(helper.make_node("Equal", [name, name], [name + "_same"]))
        nodes.append(helper.make_node("Cast", [name + "_same"], [name + "_f"], to=TensorProto.FLOAT))
        if extra:
            nodes.append(helper.make_node("ReduceSum", [name + "_f", "last"], [name + "_sum"], keepdims=0))
            source = name + "_sum"
        else:
            source = name + "_f"
        nodes.append(helper.make_node("Mul", [source, "zero_f"], [name + "_zero"]))
        terms.append(name + "_zero")
    nodes.append(helper.make_node("Sum", terms, ["token_zero"]))
    nodes.append(helper.make_node("Unsqueeze", ["token_zero", "last"], ["column_zero"]))  # [1, len, 1]
    for name, width in context_heads():
        if name == "cls":
            nodes += [
                const("first_at", [0], np.int64),
                const("second_at", [1], np.int64),
                helper.make_node("Slice", ["cls_ids", "first_at", "second_at", "last"], ["first_id"]),
                helper.make_node("Squeeze", ["first_id", "last"], ["class_id16"]),
                helper.make_node("Cast", ["class_id16"], ["class_id"], to=TensorProto.INT64),
                const("depth", [width], np.int64),
                const("hot", [0.0, 10.0]),
                helper.make_node("OneHot", ["class_id", "depth", "hot"], ["cls_hot"], axis=-1),
                helper.make_node("Add", ["cls_hot", "column_zero"], ["cls"]),
            ]
        else:
            nodes += [
                const(name + "_row", np.zeros((1, 1, width))),
                helper.make_node("Add", ["column_zero", name + "_row"], [name]),
            ]
    graph = helper.make_graph(
        nodes,
        "context",
        [helper.make_tensor_value_info(n, k, [1, "len"] + e) for n, k, e in CONTEXT_INPUTS],
        [helper.make_tensor_value_info(n, TensorProto.FLOAT, [1, "len", w]) for n, w in context_heads()],
    )
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, path)


def check_inputs(path, names):
    model = onnx.load(path)
    found = [i.name for i in model.graph.input]
    if found != names:
        raise SystemExit(f"{path}: inputs {found}, expected {names}")
    onnx.checker.check_model(model)


def export(run, out, checkpoint_name="checkpoint.pt"):
    state = torch.load(os.path.join(run, checkpoint_name), map_location="cpu")
    layout, attr_width = vocab.attribute_layout()
    trunk = Trunk()
    verifier = Verifier(len(vocab.CLASSES), attr_width)
    trunk.load_state_dict(state["trunk"])
    verifier.load_state_dict(state["verifier"])
    trunk.eval()
    verifier.eval()
    os.makedirs(out, exist_ok=True)

    image = torch.ones(1, 1, 256, 320)
    trunk_path = os.path.join(out, "lumerra-2m-trunk.onnx")
    torch.onnx.export(
        trunk,
        (image,),
        trunk_path,
        input_names=["image"],
        output_names=["obj", "f", "reg"],
        dynamic_axes={"image": {2: "H", 3: "W"}, "obj": {2: "h", 3: "w"}, "f": {2: "h", 3: "w"}, "reg": {2: "h", 3: "w"}},
        opset_version=OPSET,
        do_constant_folding=True,
    )
    with torch.no_grad():
        _, f, reg = trunk(image)
    cy = torch.tensor([3, 10, 20], dtype=torch.int64)
    cx = torch.tensor([4, 30, 7], dtype=torch.int64)
    verifier_path = os.path.join(out, "lumerra-2m-verifier.onnx")
    torch.onnx.export(
        verifier,
        (f, reg, cy, cx),
        verifier_path,
        input_names=["f", "reg", "cy", "cx"],
        output_names=["cls", "refine", "r", "attr"],
        dynamic_axes={
            "f": {2: "h", 3: "w"},
            "reg": {2: "h", 3: "w"},
            "cy": {0: "K"},
            "cx": {0: "K"},
            "cls": {1: "K"},
            "refine": {1: "K"},
            "r": {1: "K"},
            "attr": {1: "K"},
        },
        opset_version=OPSET,
        do_constant_folding=True,
    )
    check_inputs(trunk_path, ["image"])
    check_inputs(verifier_path, ["f", "reg", "cy", "cx"])

    context_path = os.path.join(out, "lumerra-evidence.onnx")
    neutral_context(context_path)
    check_inputs(context_path, [n for n, _, _ in CONTEXT_INPUTS])

    meta = {
        "classes": vocab.CLASSES,
        "maxTokens": MAX_TOKENS,
        "attrs": [{"name": n, "offset": o, "size": s, "vocab": v} for n, o, s, v in layout],
        "detectors": {"2m": {"stride": STRIDE, "kInfer": K_INFER}},
    }
    with open(os.path.join(out, "lumerra-meta.json"), "w", encoding="utf-8") as f_out:
        json.dump(meta, f_out, indent=1)
        f_out.write("\n")
    return state.get("step")


def flatten_attribute(out, name):
    """Makes the verifier in `out` abstain on one attribute: the rows of that attribute in its
    last layer are zeroed, so every choice has the same probability and none is sure. For an
    attribute the training pages could not teach: a detector trained on pages of one voice a
    staff is sure of voice slot 1 on every note, and note building would take that over the
    context model's voices."""
    with open(os.path.join(out, "lumerra-meta.json"), encoding="utf-8") as f_in:
        attrs = {a["name"]: a for a in json.load(f_in)["attrs"]}
    if name not in attrs:
        raise SystemExit(f"no attribute {name} in {out}/lumerra-meta.json")
    first, size = attrs[name]["offset"], attrs[name]["size"]
    path = os.path.join(out, "lumerra-2m-verifier.onnx")
    model = onnx.load(path)
    found = 0
    for init in model.graph.initializer:
        if init.name in ("attr.weight", "attr.bias"):
            values = numpy_helper.to_array(init).copy()
            values[first : first + size] = 0
            init.CopyFrom(numpy_helper.from_array(values, init.name))
            found += 1
    if found != 2:
        raise SystemExit(f"{path}: no attribute layer (attr.weight, attr.bias) found")
    onnx.save(model, path)
    check_inputs(path, ["f", "reg", "cy", "cx"])


def bias_classes(out, items):
    """Adds a bias to some classes' logits in the verifier in `out` (see
    detector_model.class_biases; fitted with eval_detector.py --class-bias on pages held out
    from training)."""
    with open(os.path.join(out, "lumerra-meta.json"), encoding="utf-8") as f_in:
        classes = json.load(f_in)["classes"]
    biases = class_biases(items, classes)
    path = os.path.join(out, "lumerra-2m-verifier.onnx")
    model = onnx.load(path)
    for init in model.graph.initializer:
        if init.name == "cls.bias":
            values = numpy_helper.to_array(init).copy()
            if values.shape != (len(classes) + 1,):
                raise SystemExit(f"{path}: cls.bias has {values.shape[0]} rows for {len(classes)} classes")
            for row, bias in biases.items():
                values[row] += np.float32(bias)
            init.CopyFrom(numpy_helper.from_array(values, init.name))
            break
    else:
        raise SystemExit(f"{path}: no class layer bias (cls.bias) found")
    onnx.save(model, path)
    check_inputs(path, ["f", "reg", "cy", "cx"])


def widen_context(source, out):
    """Writes to `out` the context model `source` (a trained "lumerra-evidence.onnx") with its
    class head as wide as the class list in out's lumerra-meta.json, for a detector whose class
    list appends classes to the one the context model was trained with: the old classes'
    logits are kept, each appended class gets a logit far below them (the model never names
    it), and the appended classes' ids are embedded as the mean of the clefs' (those appended
    so far are clefs; a trained context model never saw their ids)."""
    with open(os.path.join(out, "lumerra-meta.json"), encoding="utf-8") as f_in:
        classes = json.load(f_in)["classes"]
    model = onnx.load(source)
    inits = {init.name: init for init in model.graph.initializer}
    bias = numpy_helper.to_array(inits["heads.3.bias"]).copy()
    old = bias.shape[0]
    if old > len(classes):
        raise SystemExit(f"{source}: its class head has {old} classes, more than the {len(classes)} of {out}")
    # The head's weight: the MatMul whose output the head's bias is added to.
    producers = {o: node for node in model.graph.node for o in node.output}
    add = next(n for n in model.graph.node if n.op_type == "Add" and "heads.3.bias" in n.input)
    matmul = producers[next(i for i in add.input if i != "heads.3.bias")]
    weight_name = next(i for i in matmul.input if i in inits)
    weight = numpy_helper.to_array(inits[weight_name]).copy()
    if weight.shape[1] != old:
        raise SystemExit(f"{source}: class head weight {weight.shape} does not fit its bias ({old})")
    extra = len(classes) - old
    weight = np.concatenate([weight, np.zeros((weight.shape[0], extra), dtype=weight.dtype)], axis=1)
    bias = np.concatenate([bias, np.full(extra, bias.min() - 30.0, dtype=bias.dtype)])
    inits[weight_name].CopyFrom(numpy_helper.from_array(weight, weight_name))
    inits["heads.3.bias"].CopyFrom(numpy_helper.from_array(bias, "heads.3.bias"))
    table = numpy_helper.to_array(inits["cls.weight"]).copy()
    clefs = [k for k, name in enumerate(classes[:old]) if name.startswith("clef_")]
    if len(classes) > table.shape[0]:
        raise SystemExit(f"{source}: {table.shape[0]} class embeddings for {len(classes)} classes")
    if extra:
        table[old : len(classes)] = table[clefs].mean(axis=0)
    inits["cls.weight"].CopyFrom(numpy_helper.from_array(table, "cls.weight"))
    for output in model.graph.output:
        if output.name == "cls":
            dims = output.type.tensor_type.shape.dim
            if len(dims) == 3 and dims[2].HasField("dim_value"):
                dims[2].dim_value = len(classes)
    path = os.path.join(out, "lumerra-evidence.onnx")
    onnx.save(model, path)
    check_inputs(path, [n for n, _, _ in CONTEXT_INPUTS])
    return old, len(classes)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--run", help="training run to export; without it --flat-attribute and --class-bias edit the files in --out")
    parser.add_argument("--out", required=True)
    parser.add_argument("--checkpoint", default="checkpoint.pt")
    parser.add_argument("--flat-attribute", action="append", default=[], help="verifier attribute to make abstain")
    parser.add_argument("--class-bias", action="append", default=[], help="CLASS=B added to the class's logit")
    parser.add_argument(
        "--widen-context",
        metavar="EVIDENCE",
        help="a trained context model (lumerra-evidence.onnx) to write to --out with its class head widened to --out's classes",
    )
    args = parser.parse_args()
    if args.run:
        step = export(args.run, args.out, args.checkpoint)
        print(f"exported step {step} to {args.out}")
    elif not args.flat_attribute and not args.class_bias and not args.widen_context:
        parser.error("--run, --flat-attribute, --class-bias or --widen-context is needed")
    if args.widen_context:
        old, new = widen_context(args.widen_context, args.out)
        print(f"context model {args.widen_context} written to {args.out} with its class head widened from {old} to {new}")
    for name in args.flat_attribute:
        flatten_attribute(args.out, name)
        print(f"{name} made flat in {args.out}/lumerra-2m-verifier.onnx")
    if args.class_bias:
        bias_classes(args.out, args.class_bias)
        print(f"class biases {' '.join(args.class_bias)} added in {args.out}/lumerra-2m-verifier.onnx")


if __name__ == "__main__":
    main()
