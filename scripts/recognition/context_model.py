"""The context model: a small transformer over the tokens of up to three systems.

It takes the 18 inputs the engine feeds, by name and in order, and gives the 11 heads. Every
input is read: the class ids are mixed by their weights ("cls_ids" by "cls_p"), the masks
are embedded, and "pad" hides tokens from attention. Attention gets a learned bias per head
for two tokens of the same measure of the same staff and for two tokens of the same
measure column, so that a few layers can count a measure's time. Each head's logits are
divided by its calibration temperature (fitted after training on held-back training
pages), so that the confidences the engine compares with its thresholds are honest.
"""
import torch
import torch.nn as nn

import context_data as cd

INPUT_NAMES = [
    "fam", "cls_ids", "cls_p", "p", "geo", "staffpos", "nstaves", "sys", "col", "pos_v", "pos_p",
    "dots_p", "voice_p", "grace_p", "stem_p", "cls_mask", "attr_mask", "pad",
]
FAMILIES = 64
CLASSES = 128
COLUMNS = 64
POSITIONS = 44  # staff positions -21..21 and "none"
CONTINUOUS = 1 + 13 + 1 + 4 + 4 + 3 + 3


def clamp_index(x, top):
    """An index tensor kept to 0..top (through float, which every runtime clips)."""
    return torch.clamp(x.float(), 0.0, float(top)).long()


class Layer(nn.Module):
    def __init__(self, d, heads, ff):
        super().__init__()
        self.heads = heads
        self.norm1 = nn.LayerNorm(d)
        self.qkv = nn.Linear(d, 3 * d)
        self.out = nn.Linear(d, d)
        self.norm2 = nn.LayerNorm(d)
        self.ff = nn.Sequential(nn.Linear(d, ff), nn.GELU(), nn.Linear(ff, d))
        self.slot_bias = nn.Parameter(torch.zeros(heads))
        self.column_bias = nn.Parameter(torch.zeros(heads))

    def forward(self, x, same_slot, same_column, key_block):
        b, n, d = x.shape
        h = self.heads
        q, k, v = self.qkv(self.norm1(x)).chunk(3, dim=-1)
        q = q.reshape(b, n, h, d // h).transpose(1, 2)
        k = k.reshape(b, n, h, d // h).transpose(1, 2)
        v = v.reshape(b, n, h, d // h).transpose(1, 2)
        scores = torch.matmul(q, k.transpose(-1, -2)) * (1.0 / (d // h) ** 0.5)
        scores = scores + same_slot[:, None] * self.slot_bias[None, :, None, None]
        scores = scores + same_column[:, None] * self.column_bias[None, :, None, None]
        scores = scores + key_block[:, None, None, :]
        attention = torch.softmax(scores, dim=-1)
        y = torch.matmul(attention, v).transpose(1, 2).reshape(b, n, d)
        x = x + self.out(y)
        return x + self.ff(self.norm2(x))


class ContextModel(nn.Module):
    def __init__(self, d=128, layers=4, heads=4, ff=256, head_widths=None):
        """head_widths: each head's width, in the order of cd.HEADS; cd.HEADS's own by default
        (a graph exported before classes were appended has a narrower class head)."""
        super().__init__()
        head_widths = head_widths or [w for _, w in cd.HEADS]
        self.fam = nn.Embedding(FAMILIES, d)
        self.cls = nn.Embedding(CLASSES, d)
        self.staff = nn.Embedding(8, d)
        self.nstaves = nn.Embedding(8, d)
        self.sys = nn.Embedding(4, d)
        self.col = nn.Embedding(COLUMNS, d)
        self.pos = nn.Embedding(POSITIONS, d)
        self.masks = nn.Embedding(4, d)
        self.cont = nn.Linear(CONTINUOUS, d)
        self.layers = nn.ModuleList([Layer(d, heads, ff) for _ in range(layers)])
        self.norm = nn.LayerNorm(d)
        self.heads = nn.ModuleList([nn.Linear(d, w) for w in head_widths])
        self.register_buffer("temperature", torch.ones(len(cd.HEADS)))

    def forward(self, fam, cls_ids, cls_p, p, geo, staffpos, nstaves, sys, col, pos_v, pos_p,
                dots_p, voice_p, grace_p, stem_p, cls_mask, attr_mask, pad):
        ids = clamp_index(cls_ids, CLASSES - 1)
        x = (self.cls(ids) * cls_p.unsqueeze(-1)).sum(dim=2)
        x = x + self.fam(clamp_index(fam, FAMILIES - 1))
        x = x + self.staff(clamp_index(staffpos, 7)) + self.nstaves(clamp_index(nstaves, 7))
        sys_i = clamp_index(sys, 3)
        col_i = clamp_index(col, COLUMNS - 1)
        staff_i = clamp_index(staffpos, 7)
        x = x + self.sys(sys_i) + self.col(col_i)
        pos = pos_v.float()
        pos_index = torch.where(pos < -21.5, torch.full_like(pos, POSITIONS - 1), torch.clamp(pos + 21.0, 0.0, 42.0))
        x = x + self.pos(pos_index.long())
        x = x + self.masks(clamp_index(cls_mask, 1)) + self.masks(clamp_index(attr_mask, 1) + 2)
        cont = torch.cat([p.unsqueeze(-1), geo, pos_p.unsqueeze(-1), dots_p, voice_p, grace_p, stem_p], dim=-1)
        x = x + self.cont(cont)
        place = sys_i * 4096 + col_i * 8
        same_column = (place.unsqueeze(2) == place.unsqueeze(1)).float()
        slot = place + staff_i
        same_slot = (slot.unsqueeze(2) == slot.unsqueeze(1)).float()
        key_block = pad.float() * -1e4
        for layer in self.layers:
            x = layer(x, same_slot, same_column, key_block)
        x = self.norm(x)
        return tuple(head(x) / self.temperature[i] for i, head in enumerate(self.heads))


def graph_head_widths(graph):
    """The width of each head an exported graph (onnx.ModelProto) gives, in the order of
    cd.HEADS."""
    outputs = {o.name: o.type.tensor_type.shape.dim for o in graph.graph.output}
    widths = []
    for name, _ in cd.HEADS:
        dims = outputs.get(name)
        if dims is None or len(dims) != 3 or not dims[2].HasField("dim_value"):
            raise SystemExit(f"the graph has no output {name} of shape [1, len, width]")
        widths.append(dims[2].dim_value)
    return widths


def load_exported(model, graph, where="the graph"):
    """Fills every parameter of `model` from an exported context model (onnx.ModelProto, as
    train_context.py --export writes it) and returns the temperature each head's logits are
    divided by in the graph; the model's own temperatures are set to 1.

    Embeddings, layer norms and biases keep their names in the graph. Linear weights become
    unnamed MatMul initializers (transposed) and the attention biases unnamed Mul
    initializers of shape [1, heads, 1, 1]; they are taken in the order the graph uses them,
    which is the forward order, and each Linear's MatMul must feed the Add of its own bias.
    Any shape that does not fit, and any initializer or parameter left over, fails."""
    from onnx import numpy_helper

    def fail(message):
        raise SystemExit(f"{where}: {message}")

    inits = {init.name: init for init in graph.graph.initializer}
    producers = {o: node for node in graph.graph.node for o in node.output}
    constants = {node.output[0]: node for node in graph.graph.node if node.op_type == "Constant"}

    def source(name):
        # Equal constants are shared through Identity nodes.
        while name not in inits and name in producers and producers[name].op_type == "Identity":
            name = producers[name].input[0]
        return name

    def constant(name):
        name = source(name)
        if name in inits:
            return numpy_helper.to_array(inits[name])
        if name in constants:
            return numpy_helper.to_array(constants[name].attribute[0].t)
        return None

    state = model.state_dict()
    filled = {}

    def fill(key, values):
        wanted = tuple(state[key].shape)
        if values.shape != wanted:
            hint = ""
            if key.startswith("heads."):
                head = cd.HEADS[int(key.split(".")[1])][0]
                hint = (f" (the {head} head; a graph of another class list: widen it to this one first,"
                        " export_models.py --out DIR --widen-context GRAPH)")
            fail(f"{key} is {tuple(values.shape)} in the graph, {wanted} in the model{hint}")
        if key in filled:
            fail(f"{key} is filled twice")
        filled[key] = torch.from_numpy(values.copy())

    # The unnamed initializers in the order the graph's MatMul and Mul nodes use them.
    unnamed = [(node, source(i)) for node in graph.graph.node if node.op_type in ("MatMul", "Mul")
               for i in node.input if source(i) in inits and source(i) not in state]
    expected = [("MatMul", "cont")]
    for i in range(len(model.layers)):
        expected += [("MatMul", f"layers.{i}.qkv"), ("Mul", f"layers.{i}.slot_bias"), ("Mul", f"layers.{i}.column_bias"),
                     ("MatMul", f"layers.{i}.out"), ("MatMul", f"layers.{i}.ff.0"), ("MatMul", f"layers.{i}.ff.2")]
    expected += [("MatMul", f"heads.{i}") for i in range(len(model.heads))]
    if len(unnamed) != len(expected):
        fail(f"{len(unnamed)} unnamed weights are used by MatMul or Mul nodes, the model has {len(expected)} (a model of another size?)")
    consumers = {}
    for node in graph.graph.node:
        for i in node.input:
            consumers.setdefault(i, []).append(node)
    for (node, init), (op, name) in zip(unnamed, expected):
        if node.op_type != op:
            fail(f"{init} is used by a {node.op_type} node where {name} is expected (a {op})")
        values = numpy_helper.to_array(inits[init])
        if op == "MatMul":
            adds = [n for n in consumers.get(node.output[0], []) if n.op_type == "Add"]
            if len(adds) != 1 or f"{name}.bias" not in adds[0].input:
                fail(f"the MatMul of {init} is not followed by the Add of {name}.bias, as {name} would be")
            if values.ndim != 2:
                fail(f"{init} ({name}) has shape {values.shape}, not a matrix")
            fill(f"{name}.weight", values.T)
        else:
            if values.shape != (1, state[name].shape[0], 1, 1):
                fail(f"{init} ({name}) has shape {values.shape}, not [1, heads, 1, 1]")
            fill(name, values.reshape(-1))

    used = {init for _, init in unnamed}
    temperatures = []
    for name, _ in cd.HEADS:
        node = producers.get(name)
        if node is not None and node.op_type == "Div":
            t = constant(node.input[1])
            if t is None or t.size != 1:
                fail(f"the {name} head's logits are divided by something other than a constant")
            temperatures.append(float(t.reshape(())))
            used.add(source(node.input[1]))
        elif node is not None and node.op_type == "Add":
            temperatures.append(1.0)  # no Div: nothing to undo
        else:
            fail(f"the {name} output is not a head's logits (Add) divided by its temperature (Div)")
    for key in state:
        values = constant(key)
        if values is not None and key not in filled:
            fill(key, values)
            used.add(source(key))
    leftover = sorted(set(inits) - used)
    if leftover:
        fail(f"initializers the model has no place for: {', '.join(leftover)}")
    missing = sorted(set(state) - set(filled) - {"temperature"})
    if missing:
        fail(f"parameters the graph does not give: {', '.join(missing)}")
    filled["temperature"] = torch.ones_like(state["temperature"])
    model.load_state_dict(filled)
    return temperatures
