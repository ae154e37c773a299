"""Writes a small stand-in model for the runtime tests.

Inputs a (float32), b (int64), c (int32), d (int16), e (int8), f (bool), each of shape [2, 3].
Outputs, in order: "sum" (float32 [2, 3]) = a + b + c + d + e + f, every input cast to float32,
and "doubled" (int64 [2, 3]) = b + b.
"""
import sys

import onnx
from onnx import TensorProto, helper

INPUTS = [
    ("a", TensorProto.FLOAT),
    ("b", TensorProto.INT64),
    ("c", TensorProto.INT32),
    ("d", TensorProto.INT16),
    ("e", TensorProto.INT8),
    ("f", TensorProto.BOOL),
]

nodes = []
terms = ["a"]
for name, _ in INPUTS[1:]:
    nodes.append(helper.make_node("Cast", [name], [name + "_f"], to=TensorProto.FLOAT))
    terms.append(name + "_f")
running = terms[0]
for index, term in enumerate(terms[1:]):
    out = "sum" if index == len(terms) - 2 else "partial%d" % index
    nodes.append(helper.make_node("Add", [running, term], [out]))
    running = out
nodes.append(helper.make_node("Add", ["b", "b"], ["doubled"]))

graph = helper.make_graph(
    nodes,
    "stand_in",
    [helper.make_tensor_value_info(name, kind, [2, 3]) for name, kind in INPUTS],
    [
        helper.make_tensor_value_info("sum", TensorProto.FLOAT, [2, 3]),
        helper.make_tensor_value_info("doubled", TensorProto.INT64, [2, 3]),
    ],
)
model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
model.ir_version = 8
onnx.checker.check_model(model)
onnx.save(model, sys.argv[1])
