#!/usr/bin/python3
"""Trains the context model ("lumerra-evidence.onnx") on the engine's own tokens.

    train_context.py --data DATA --run RUN [--steps N] [--seed S] [--threads T]
    train_context.py --data DATA --run RUN --calibrate     # temperatures, calibration figures
    train_context.py --data DATA --run RUN --measure       # calibration on held-out pages
    train_context.py --run RUN --export OUT_DIR            # writes OUT_DIR/lumerra-evidence.onnx
    train_context.py --data DATA --run RUN --init-onnx GRAPH [--only-head HEAD] ...  # starts from an exported model
    train_context.py --check-onnx GRAPH                    # loads it, exports it again, compares the two

By hand, never in CI. The pages (make_pages.py) and their tokens (context_data.py) must exist;
training reads seeds below 100000 only: seeds divisible by 10 are held back for calibration,
the rest are trained on. Time on this shared machine (taskset -c 4-6, 2 threads, the other
CPUs busy): 24 minutes for the 2500 steps of 8 windows of the shipped model (about 0.45 s a
step when nothing else runs on those CPUs); calibration and export take a minute.

Seeded and resumable: RUN/checkpoint.pt is written every --save-every steps and at the end;
starting again with the same command goes on from it (with the same draws of windows).
A new run starts from another run's checkpoint (--init) or from an exported
lumerra-evidence.onnx (--init-onnx, for a model whose checkpoint is gone): every weight is
read from the graph and the temperatures are set back to 1, so the run is calibrated again.
The graph's heads must be as wide as context_data.HEADS: one of an older class list is widened
first (export_models.py --widen-context). --check-onnx shows that such a graph loads whole.

Heads and what they learn (tokens the source does not tell about are left out of a head's
loss): measure tokens learn the clef of their staff, the key and the time signature of the
score (only on systems whose staves were all found); note and rest tokens matched to a
labelled note or rest (by box) learn its class, voice within the staff, onset within the
measure (beat and 1/48 of a beat), chord membership, tie start, triplet membership and dots;
a note or rest token that matches nothing learns the "measure" class (no value), no chord
and no tie. The voice head learns only from pages with two voices on a staff (make_pages.py
--two-voices); on pages of one voice a staff it could only learn to be sure of voice 1 and is
exported flat instead (--calibrate --flat voice). --calibrate fits one temperature per head on the held-back pages (least
log-loss, then raised until the confident answers at the engine's thresholds are right at
least --precision of the time) and prints calibration figures; --fixed HEAD=T sets a
head's temperature instead. The shipped model keeps the "cls" head at 1.0 (its raw
confidences, right 96.5 % of the time at 0.9 on the held-back pages): note building asks
for a class confidence of 0.9 on all three notes before it reads a triplet, and the fitted
1.4 made it read almost none (1.4 % of held-out triplet notes against 7.5 %), while notes
fully correct came out the same or better on every page kind. The shipped tie head was
trained on its own afterwards (--init, --only-head tie, --tie-weight 5) and is kept at 1.0
as well: the fitted temperature left it sure of under 4 % of tie starts, and tie linking
only ties a sure note that an arc joins to a following note of the same pitch.
"""
import argparse
import json
import os
import pickle
import random
import sys
import time

import numpy as np
import torch
import torch.nn.functional as F

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import context_data as cd  # noqa: E402
from context_model import INPUT_NAMES, ContextModel, graph_head_widths, load_exported  # noqa: E402

MAX_TOKENS = 512
CONFIG = {"d": 128, "layers": 3, "heads": 4, "ff": 256}
HELD_OUT_FROM = 100000
# The engine's thresholds for a confident answer, per head (onset: beat and fraction each).
THRESHOLDS = {
    "clef": 0.86, "time": 0.86, "key": 0.86, "cls": 0.9, "voice": 0.86, "onset_beat": 0.95,
    "onset_frac": 0.95, "chord": 0.85, "tie": 0.9, "tup": 0.9, "dots": 0.96,
}


def page_folders(data, seeds_below, split):
    """Training ("train", "calibration": seeds below seeds_below) or held-out pages
    ("held-out": seeds from 200000, only ever measured on)."""
    out = []
    for engraver in ("musescore", "kestro"):
        base = os.path.join(data, engraver)
        if not os.path.isdir(base):
            continue
        for name in sorted(os.listdir(base)):
            if not name.isdigit():
                continue
            if split == "held-out":
                if int(name) >= 200000:
                    out.append(os.path.join(base, name))
                continue
            if int(name) >= seeds_below:
                continue
            held_back = int(name) % 10 == 0
            if (split == "calibration") == held_back:
                out.append(os.path.join(base, name))
    return out


def load_windows(data, split, cache):
    """Every model run of every page of the split: (inputs, targets) of one chunk."""
    if cache and os.path.exists(cache):
        with open(cache, "rb") as f:
            return pickle.load(f)
    runs = []
    for folder in page_folders(data, HELD_OUT_FROM, split):
        for variant in cd.VARIANTS:
            loaded = cd.load_pass(folder, variant)
            if loaded is None:
                continue
            arrays, sizes, targets = loaded
            for a, b, _, _ in cd.windows(sizes, MAX_TOKENS):
                runs.append((cd.chunk_inputs(arrays, a, b), {k: v[a:b] for k, v in targets.items()}, os.path.basename(os.path.dirname(folder)), variant))
    if cache:
        with open(cache, "wb") as f:
            pickle.dump(runs, f)
    return runs


def batch_tensors(runs):
    """Inputs (padded to the longest run, "pad" set on the padding) and targets."""
    n = max(len(r[0]["fam"]) for r in runs)
    b = len(runs)

    def stack(key, width=None, dtype=torch.float32, fill=0):
        shape = (b, n) if width is None else (b, n, width)
        out = torch.full(shape, fill, dtype=dtype)
        for i, r in enumerate(runs):
            v = torch.as_tensor(r[0][key])
            out[i, : len(v)] = v.to(dtype)
        return out

    cls = stack("cls", dtype=torch.int16)
    cls_ids = torch.zeros((b, n, 3), dtype=torch.int16)
    cls_ids[:, :, 0] = cls
    cls_p = torch.zeros((b, n, 3))
    cls_p[:, :, 0] = 1.0
    pad = torch.ones((b, n), dtype=torch.bool)
    for i, r in enumerate(runs):
        pad[i, : len(r[0]["fam"])] = False
    inputs = {
        "fam": stack("fam", dtype=torch.int16),
        "cls_ids": cls_ids,
        "cls_p": cls_p,
        "p": stack("p"),
        "geo": stack("geo", 13),
        "staffpos": stack("staffpos", dtype=torch.int8),
        "nstaves": stack("nstaves", dtype=torch.int8),
        "sys": stack("sys", dtype=torch.int16),
        "col": stack("col", dtype=torch.int32),
        "pos_v": stack("pos_v", dtype=torch.int8, fill=-99),
        "pos_p": stack("pos_p"),
        "dots_p": stack("dots_p", 4),
        "voice_p": stack("voice_p", 4),
        "grace_p": stack("grace_p", 3),
        "stem_p": stack("stem_p", 3),
        "cls_mask": torch.zeros((b, n), dtype=torch.int8),
        "attr_mask": torch.zeros((b, n), dtype=torch.int8),
        "pad": pad,
    }
    targets = {}
    for name, _ in cd.HEADS:
        t = torch.full((b, n), cd.IGNORE, dtype=torch.long)
        for i, r in enumerate(runs):
            v = torch.as_tensor(r[1][name])
            t[i, : len(v)] = v
        targets[name] = t
    return inputs, targets


def head_losses(outputs, targets, tie_weight=1.0, voice_weight=1.0):
    """Per head, its loss over the tokens it learns from. Tie starts are few (about 4 % of
    note tokens), so a tie_weight above 1 counts each of them that many times; notes of a
    staff's second and later voices are rarer still, and voice_weight counts them so."""
    losses = {}
    for (name, width), logits in zip(cd.HEADS, outputs):
        t = targets[name]
        keep = t != cd.IGNORE
        if not keep.any():
            continue
        if width == 1:
            weight = torch.tensor(tie_weight) if name == "tie" else None
            losses[name] = F.binary_cross_entropy_with_logits(logits[..., 0][keep], t[keep].float(), pos_weight=weight)
        else:
            weight = torch.tensor([1.0] + [voice_weight] * (width - 1)) if name == "voice" else None
            losses[name] = F.cross_entropy(logits[keep], t[keep], weight=weight)
    return losses


def save(path, model, optimiser, step, extra=None):
    state = {"model": model.state_dict(), "optimiser": optimiser.state_dict() if optimiser else None, "step": step}
    state.update(extra or {})
    torch.save(state, path + ".part")
    os.replace(path + ".part", path)


def train(args):
    os.makedirs(args.run, exist_ok=True)
    started = time.time()
    runs = load_windows(args.data, "train", os.path.join(args.run, "train-windows.pkl"))
    print(f"{len(runs)} training runs of the model, {sum(len(r[0]['fam']) for r in runs)} tokens", flush=True)
    torch.manual_seed(args.seed)
    model = ContextModel(**CONFIG)
    if args.init:
        model.load_state_dict(torch.load(args.init, map_location="cpu")["model"])
        print(f"started from {args.init}", flush=True)
    elif args.init_onnx:
        import onnx

        # The graph's temperatures are left behind: the run is calibrated again.
        load_exported(model, onnx.load(args.init_onnx), args.init_onnx)
        print(f"started from {args.init_onnx}", flush=True)
    if args.only_head:
        # Everything but one head stays as the starting run left it, so the other heads'
        # answers do not change at all.
        keep = [name for name, _ in cd.HEADS].index(args.only_head)
        for name, parameter in model.named_parameters():
            parameter.requires_grad_(name.startswith(f"heads.{keep}."))
    optimiser = torch.optim.AdamW([p for p in model.parameters() if p.requires_grad], lr=args.lr, weight_decay=0.01)
    step = 0
    checkpoint = os.path.join(args.run, "checkpoint.pt")
    if os.path.exists(checkpoint):
        state = torch.load(checkpoint, map_location="cpu")
        model.load_state_dict(state["model"])
        optimiser.load_state_dict(state["optimiser"])
        step = state["step"]
        print(f"resumed at step {step}", flush=True)
    schedule = lambda s: args.lr * min(1.0, (s + 1) / 200) * 0.5 * (1 + np.cos(np.pi * min(s, args.steps) / args.steps))  # noqa: E731
    model.train()
    running = {}
    while step < args.steps:
        # The draws of a step depend on the seed and the step only, so a resumed run draws as
        # an unbroken one would.
        rng = random.Random(args.seed * 1000003 + step)
        batch = [runs[rng.randrange(len(runs))] for _ in range(args.batch)]
        inputs, targets = batch_tensors(batch)
        for group in optimiser.param_groups:
            group["lr"] = schedule(step)
        outputs = model(*[inputs[k] for k in INPUT_NAMES])
        losses = head_losses(outputs, targets, args.tie_weight, args.voice_weight)
        loss = sum(losses.values())
        optimiser.zero_grad()
        loss.backward()
        torch.nn.utils.clip_grad_norm_(model.parameters(), 1.0)
        optimiser.step()
        step += 1
        for k, v in losses.items():
            running[k] = 0.98 * running.get(k, float(v)) + 0.02 * float(v)
        if step % 50 == 0:
            parts = " ".join(f"{k} {v:.3f}" for k, v in running.items())
            print(f"step {step} loss {float(loss):.3f} ({parts}) {time.time() - started:.0f} s", flush=True)
        if step % args.save_every == 0 or step == args.steps:
            save(checkpoint, model, optimiser, step, {"config": CONFIG, "seed": args.seed, "tie_weight": args.tie_weight, "voice_weight": args.voice_weight, "init": args.init or args.init_onnx, "only_head": args.only_head})
    print(f"trained to step {step} in {time.time() - started:.0f} s", flush=True)


def collect(model, runs, batch=8):
    """Per head, the (logits, targets) of every labelled token of the runs."""
    model.eval()
    logits = {name: [] for name, _ in cd.HEADS}
    wanted = {name: [] for name, _ in cd.HEADS}
    with torch.no_grad():
        for i in range(0, len(runs), batch):
            inputs, targets = batch_tensors(runs[i : i + batch])
            outputs = model(*[inputs[k] for k in INPUT_NAMES])
            for (name, _), out in zip(cd.HEADS, outputs):
                keep = targets[name] != cd.IGNORE
                logits[name].append(out[keep])
                wanted[name].append(targets[name][keep])
    return {name: (torch.cat(logits[name]), torch.cat(wanted[name])) for name, _ in cd.HEADS}


def confidences(logits, temperature):
    """(chosen class, its confidence) per row; a one-wide head chooses 1 when its
    probability is at least one half, and its confidence is that of the choice."""
    if logits.shape[-1] == 1:
        p = torch.sigmoid(logits[:, 0] / temperature)
        return (p >= 0.5).long(), torch.where(p >= 0.5, p, 1 - p), p
    probs = torch.softmax(logits / temperature, dim=-1)
    conf, choice = probs.max(dim=-1)
    return choice, conf, None


def figures(name, logits, target, temperature):
    """Share of the head's tokens answered confidently (at the engine's threshold), the
    accuracy of those answers and of the rest."""
    threshold = THRESHOLDS[name]
    choice, conf, p = confidences(logits, temperature)
    if p is not None:
        # A one-wide head is only ever used when it says yes with confidence.
        sure = p >= threshold
        right = target == 1
        return {
            "tokens": int(len(target)), "positives": int(right.sum()),
            "sure": int(sure.sum()), "sure_right_pct": 100.0 * float(right[sure].float().mean()) if sure.any() else None,
            "recall_pct": 100.0 * float(sure[right].float().mean()) if right.any() else None,
        }
    sure = conf >= threshold
    right = choice == target
    return {
        "tokens": int(len(target)), "sure_pct": 100.0 * float(sure.float().mean()),
        "sure_right_pct": 100.0 * float(right[sure].float().mean()) if sure.any() else None,
        "abstained_right_pct": 100.0 * float(right[~sure].float().mean()) if (~sure).any() else None,
    }


def fit_temperature(name, logits, target, precision):
    grid = [0.5 + 0.05 * i for i in range(91)] + [5.0 + 0.5 * i for i in range(31)]
    width = logits.shape[-1]

    def nll(t):
        if width == 1:
            return float(F.binary_cross_entropy_with_logits(logits[:, 0] / t, target.float()))
        return float(F.cross_entropy(logits / t, target))

    best = min(grid, key=nll)
    # Raise it until the confident answers are right often enough (or nothing is confident).
    for t in [g for g in grid if g >= best]:
        f = figures(name, logits, target, t)
        if f["sure_right_pct"] is None or f["sure_right_pct"] >= 100.0 * precision:
            return t
    return grid[-1]


def calibrate(args):
    state = torch.load(os.path.join(args.run, "checkpoint.pt"), map_location="cpu")
    model = ContextModel(**state.get("config", CONFIG))
    model.load_state_dict(state["model"])
    model.temperature.fill_(1.0)
    if args.flat:
        # A head the pages cannot teach is exported flat: it abstains on every token.
        index = [name for name, _ in cd.HEADS].index(args.flat)
        with torch.no_grad():
            model.heads[index].weight.zero_()
            model.heads[index].bias.zero_()
    runs = load_windows(args.data, "calibration", os.path.join(args.run, "calibration-windows.pkl"))
    collected = collect(model, runs)
    fixed = {k: float(v) for k, v in (item.split("=") for item in args.fixed)}
    report = {}
    for i, (name, _) in enumerate(cd.HEADS):
        logits, target = collected[name]
        if len(target) == 0:
            continue
        t = fixed[name] if name in fixed else fit_temperature(name, logits, target, args.precision)
        model.temperature[i] = t
        report[name] = {"temperature": t, "raw": figures(name, logits, target, 1.0), "calibrated": figures(name, logits, target, t)}
        print(name, json.dumps(report[name]), flush=True)
    state["model"] = model.state_dict()
    state["calibration"] = report
    torch.save(state, os.path.join(args.run, "calibrated.pt"))
    with open(os.path.join(args.run, "calibration.json"), "w", encoding="utf-8") as f:
        json.dump(report, f, indent=1)


def load_calibrated(run):
    """The run's calibrated model, with the size settings it was trained with."""
    state = torch.load(os.path.join(run, "calibrated.pt"), map_location="cpu")
    model = ContextModel(**state.get("config", CONFIG))
    model.load_state_dict(state["model"])
    return model


def measure(args):
    """Calibration figures of the calibrated model on the held-out pages (nothing fitted)."""
    model = load_calibrated(args.run)
    runs = load_windows(args.data, "held-out", None)
    collected = collect(model, runs)
    report = {}
    for name, _ in cd.HEADS:
        logits, target = collected[name]
        if len(target):
            # The temperatures are part of the model: its outputs are already calibrated.
            report[name] = figures(name, logits, target, 1.0)
            print(name, json.dumps(report[name]), flush=True)
    with open(os.path.join(args.run, "held-out-calibration.json"), "w", encoding="utf-8") as f:
        json.dump(report, f, indent=1)


def export(args):
    path = os.path.join(args.export, "lumerra-evidence.onnx")
    write_graph(load_calibrated(args.run), path)
    print(f"wrote {path} ({os.path.getsize(path)} bytes)")


def write_graph(model, path):
    """Exports the model, temperatures and all, as the engine reads it."""
    import onnx

    from export_models import CONTEXT_INPUTS, check_inputs

    model.eval()
    n = 7
    example = {
        "fam": torch.zeros((1, n), dtype=torch.int16),
        "cls_ids": torch.zeros((1, n, 3), dtype=torch.int16),
        "cls_p": torch.zeros((1, n, 3)),
        "p": torch.zeros((1, n)),
        "geo": torch.zeros((1, n, 13)),
        "staffpos": torch.zeros((1, n), dtype=torch.int8),
        "nstaves": torch.ones((1, n), dtype=torch.int8),
        "sys": torch.zeros((1, n), dtype=torch.int16),
        "col": torch.zeros((1, n), dtype=torch.int32),
        "pos_v": torch.zeros((1, n), dtype=torch.int8),
        "pos_p": torch.zeros((1, n)),
        "dots_p": torch.zeros((1, n, 4)),
        "voice_p": torch.zeros((1, n, 4)),
        "grace_p": torch.zeros((1, n, 3)),
        "stem_p": torch.zeros((1, n, 3)),
        "cls_mask": torch.zeros((1, n), dtype=torch.int8),
        "attr_mask": torch.zeros((1, n), dtype=torch.int8),
        "pad": torch.zeros((1, n), dtype=torch.bool),
    }
    names = [name for name, _ in cd.HEADS]
    torch.onnx.export(
        model,
        tuple(example[k] for k in INPUT_NAMES),
        path,
        input_names=INPUT_NAMES,
        output_names=names,
        dynamic_axes={**{k: {1: "len"} for k in INPUT_NAMES}, **{k: {1: "len"} for k in names}},
        opset_version=13,
        do_constant_folding=True,
    )
    graph = onnx.load(path)
    graph.ir_version = 8
    onnx.save(graph, path)
    check_inputs(path, [name for name, _, _ in CONTEXT_INPUTS])


def check_onnx(args):
    """Loads an exported context model into the torch model (as --init-onnx does), with the
    graph's own temperatures, exports it again and compares the two graphs node by node: the
    same operations in the same order, reading the same constants. Prints the largest
    difference of any weight or constant; a graph the model cannot hold fails as
    --init-onnx would."""
    import tempfile

    import onnx
    from onnx import numpy_helper

    graph = onnx.load(args.check_onnx)
    widths = graph_head_widths(graph)
    model = ContextModel(**CONFIG, head_widths=widths)
    temperatures = load_exported(model, graph, args.check_onnx)
    with torch.no_grad():
        model.temperature.copy_(torch.tensor(temperatures))
    with tempfile.TemporaryDirectory() as folder:
        again = os.path.join(folder, "lumerra-evidence.onnx")
        write_graph(model, again)
        copy = onnx.load(again)

    def constants(g):
        values = {i.name: numpy_helper.to_array(i) for i in g.graph.initializer}
        for node in g.graph.node:
            if node.op_type == "Constant":
                values[node.output[0]] = numpy_helper.to_array(node.attribute[0].t)
        return values

    a_values, b_values = constants(graph), constants(copy)
    a_nodes, b_nodes = list(graph.graph.node), list(copy.graph.node)
    if [n.op_type for n in a_nodes] != [n.op_type for n in b_nodes]:
        raise SystemExit(f"{args.check_onnx}: exported again, the graph has other operations ({len(a_nodes)} nodes, {len(b_nodes)} again)")
    largest, where, compared = 0.0, None, 0
    for a, b in zip(a_nodes, b_nodes):
        if a.op_type == "Constant":
            continue  # compared where they are read
        if len(a.input) != len(b.input) or [x.name for x in a.attribute] != [x.name for x in b.attribute]:
            raise SystemExit(f"{args.check_onnx}: node {a.name} ({a.op_type}) differs from {b.name} exported again")
        for x, y in zip(a.input, b.input):
            if (x in a_values) != (y in b_values):
                raise SystemExit(f"{args.check_onnx}: {a.name} reads {x}, exported again {b.name} reads {y}")
            if x not in a_values:
                continue
            u, v = a_values[x], b_values[y]
            if u.shape != v.shape or u.dtype != v.dtype:
                raise SystemExit(f"{args.check_onnx}: {x} {u.shape} {u.dtype}, exported again {y} {v.shape} {v.dtype}")
            compared += 1
            if u.size and u.dtype.kind in "fiub":
                d = float(np.max(np.abs(u.astype(np.float64) - v.astype(np.float64))))
                if d > largest:
                    largest, where = d, x
    print(f"{args.check_onnx}: heads {dict(zip([n for n, _ in cd.HEADS], widths))}")
    print(f"temperatures {dict(zip([n for n, _ in cd.HEADS], temperatures))}")
    at = f" ({where})" if where else ""
    print(f"{len(a_nodes)} nodes the same, {compared} constants read: largest difference {largest:g}{at}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--data")
    parser.add_argument("--run")
    parser.add_argument("--steps", type=int, default=2500)
    parser.add_argument("--batch", type=int, default=8)
    parser.add_argument("--lr", type=float, default=1e-3)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--threads", type=int, default=3)
    parser.add_argument("--save-every", type=int, default=100)
    parser.add_argument("--init", default=None, help="checkpoint whose weights a new run starts from")
    parser.add_argument("--init-onnx", default=None, help="exported lumerra-evidence.onnx whose weights a new run starts from")
    parser.add_argument("--only-head", default=None, help="with --init or --init-onnx: train this head alone, the rest frozen")
    parser.add_argument("--tie-weight", type=float, default=1.0, help="weight of a tie start in the tie head's loss")
    parser.add_argument("--voice-weight", type=float, default=1.0, help="weight of a second voice's note in the voice head's loss")
    parser.add_argument("--calibrate", action="store_true")
    parser.add_argument("--precision", type=float, default=0.985)
    parser.add_argument("--fixed", nargs="*", default=[], help="HEAD=T: a head's temperature set, not fitted")
    parser.add_argument("--flat", default=None, help="with --calibrate: this head exported flat (abstaining)")
    parser.add_argument("--measure", action="store_true", help="calibration figures on the held-out pages")
    parser.add_argument("--export", default=None)
    parser.add_argument("--check-onnx", default=None, help="load an exported lumerra-evidence.onnx and compare it with itself exported again")
    args = parser.parse_args()
    if not args.run and not args.check_onnx:
        parser.error("--run is needed")
    if args.init and args.init_onnx:
        parser.error("--init and --init-onnx: one starting point only")
    torch.set_num_threads(args.threads)
    if args.check_onnx:
        check_onnx(args)
    elif args.export:
        export(args)
    elif args.calibrate:
        calibrate(args)
    elif args.measure:
        measure(args)
    else:
        train(args)


if __name__ == "__main__":
    main()
