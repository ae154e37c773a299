#!/usr/bin/python3
"""Trains the symbol detector (trunk and verifier) on pages made by make_pages.py.

    nice taskset -c 4-7 /usr/bin/python3 scripts/recognition/train_detector.py \
        --data DATA --run RUN [--steps N] [--seed S] [--threads 3] [--workers 1] \
        [--batch 8] [--crop 256] [--lr L] [--warmup W] [--photo-share 0.5] [--scan-share 0.25]
        [--class-weight PREFIX=W ...] [--start-from CHECKPOINT | --start-from-onnx MODELS]

Seeded and resumable: the state (weights, optimiser, step, random generators) is written to
RUN/checkpoint.pt every --save-every steps and taken up again by the same command. Seeds
below --held-out-from (default 100000) train; the pages made for seeds from it on are never
read here. CPU only, with at most --threads torch threads.

Time on this machine (8-core AMD EPYC shared with other builds; 3 torch threads, one crop
worker, crops of 256 pixels, batch 8): 0.26 to 0.46 s per step with the other CPUs lightly
used (the 14000 steps of run 3 took 77 minutes, the 10000 of run 4 47 minutes at 0.21 to
0.53 s a step), 0.8 to 1.4 s when builds run beside it.
The shipped detector was made in six runs (see scripts/recognition/README.md): a first run
of the trunk with a 3 x 3 verifier, a second one that starts from it with the verifier's
strips added (--start-from), a third from the second's exported graphs (--start-from-onnx
MODELS: the trunk's and verifier's weights; see detector_model.load_exported), two more
each from the one before's checkpoint, with more pages (run 5: 0.21 to 0.23 s a step), and
a sixth from run 5's checkpoint with the verifier's row filled in and the rarer signs
weighed more (--class-weight; 0.33 to 0.47 s a step beside another run).
"""
import argparse
import math
import os
import random
import sys
import time

# Threads that wait by sleeping, not spinning: the machine is shared.
os.environ.setdefault("OMP_WAIT_POLICY", "PASSIVE")

import numpy as np  # noqa: E402
import torch  # noqa: E402
import torch.nn.functional as F  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import labels as vocab  # noqa: E402
from detector_data import LAYOUT, CropMaker, collate, page_folders  # noqa: E402
from detector_model import (  # noqa: E402
    Trunk,
    Verifier,
    gather_batch,
    load_exported,
    restore_batch_norm,
    widen_classes,
    widen_verifier,
)

CLASSES = len(vocab.CLASSES)
NONE = CLASSES  # the verifier's no-symbol row


class Crops(torch.utils.data.IterableDataset):
    def __init__(self, folders, crop, seed, photo_share, scan_share):
        self.folders = folders
        self.crop = crop
        self.seed = seed
        self.photo_share = photo_share
        self.scan_share = scan_share

    def __iter__(self):
        info = torch.utils.data.get_worker_info()
        worker = info.id if info else 0
        maker = CropMaker(
            self.folders,
            self.crop,
            photo_share=self.photo_share,
            scan_share=self.scan_share,
            seed=self.seed * 1000 + worker,
        )
        while True:
            yield maker.sample()


def focal_loss(logits, heat, ignore):
    p = torch.sigmoid(logits).clamp(1e-5, 1 - 1e-5)
    pos = (heat >= 1.0).float()
    neg = (1.0 - pos) * (1.0 - ignore)
    pos_loss = -torch.log(p) * (1 - p) ** 2 * pos
    neg_loss = -torch.log(1 - p) * p ** 2 * (1 - heat) ** 4 * neg
    return (pos_loss.sum() + neg_loss.sum()) / pos.sum().clamp(min=1.0)


def negative_cells(logits, heat, count):
    """Peaks of the objectness map away from every anchor (what the verifier must turn
    down), and some random cells."""
    with torch.no_grad():
        n, _, h, w = logits.shape
        pooled = F.max_pool2d(logits, 3, 1, 1)
        peak = (logits >= pooled) & (logits > math.log(1 / 39)) & (heat < 0.5)
        b, _, r, c = torch.nonzero(peak, as_tuple=True)
        if b.numel() > count:
            keep = torch.randperm(b.numel())[:count]
            b, r, c = b[keep], r[keep], c[keep]
        extra = max(count // 4, 8)
        rb = torch.randint(0, n, (extra,))
        rr = torch.randint(0, h, (extra,))
        rc = torch.randint(0, w, (extra,))
        far = heat[rb, 0, rr, rc] < 0.5
        return torch.cat([b, rb[far]]), torch.cat([r, rr[far]]), torch.cat([c, rc[far]])


def losses(trunk, verifier, images, heat, ignore, anchors, class_weights=None):
    obj, f, reg = trunk(images)
    l_obj = focal_loss(obj, heat, ignore)
    b = anchors[:, 0].long()
    r = anchors[:, 1].long()
    c = anchors[:, 2].long()
    cls = anchors[:, 3].long()
    box = anchors[:, 4:8]
    attrs = anchors[:, 8:].long()
    nb, nr, nc = negative_cells(obj, heat, max(64, anchors.shape[0] // 2))
    all_b = torch.cat([b, nb])
    all_r = torch.cat([r, nr])
    all_c = torch.cat([c, nc])
    rows, reg_rows = gather_batch(f, reg, all_b, all_r, all_c)
    logits, refine, attr = verifier.head(rows, reg_rows)
    target = torch.cat([cls, torch.full((nb.numel(),), NONE, dtype=torch.long)])
    l_cls = F.cross_entropy(logits, target, weight=class_weights)
    k = anchors.shape[0]
    if k == 0:
        return l_obj + l_cls, {"obj": l_obj.item(), "cls": l_cls.item()}
    # Boxes: the trunk's own estimate and the verifier's refined one.
    pr = reg_rows[:k]
    size_t = box[:, 0:2]
    off_t = box[:, 2:4]
    l_reg = F.smooth_l1_loss(pr[:, 0:2], size_t, beta=0.1) + F.smooth_l1_loss(pr[:, 2:4], off_t, beta=0.1)
    rf = refine[:k]
    l_ref = F.smooth_l1_loss(pr[:, 0:2] + rf[:, 2:4], size_t, beta=0.05) + F.smooth_l1_loss(
        pr[:, 2:4] + rf[:, 0:2], off_t, beta=0.05
    )
    l_attr = torch.zeros(())
    for j, (name, offset, size, _) in enumerate(LAYOUT):
        t = attrs[:, j]
        if (t >= 0).any():
            l_attr = l_attr + F.cross_entropy(attr[:k, offset : offset + size], t, ignore_index=-1)
    total = l_obj + l_cls + 2.0 * l_reg + 2.0 * l_ref + 0.5 * l_attr
    return total, {
        "obj": l_obj.item(),
        "cls": l_cls.item(),
        "reg": l_reg.item(),
        "ref": l_ref.item(),
        "attr": l_attr.item(),
    }


def start_from_exported(trunk, verifier, models, folders, crop, seed, count=64):
    """The exported trunk and verifier of MODELS loaded, and the trunk's batch norms given
    the statistics of COUNT training crops (the export folded them away)."""
    load_exported(
        trunk,
        verifier,
        os.path.join(models, "lumerra-2m-trunk.onnx"),
        os.path.join(models, "lumerra-2m-verifier.onnx"),
    )
    maker = CropMaker(folders, crop, seed=seed * 1000 + 999)
    images = torch.from_numpy(np.stack([maker.sample()[0] for _ in range(count)]))[:, None]
    trunk.eval()
    with torch.no_grad():
        before = trunk(images[:4])
    restore_batch_norm(trunk, images)
    with torch.no_grad():
        after = trunk(images[:4])
    change = max(float((a - b).abs().max()) for a, b in zip(after, before))
    print(f"started from {models} (batch norm statistics of {count} crops; largest change {change:.2e})", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--data", required=True)
    parser.add_argument("--run", required=True)
    parser.add_argument("--steps", type=int, default=24000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("--workers", type=int, default=2)
    parser.add_argument("--batch", type=int, default=12)
    parser.add_argument("--crop", type=int, default=384)
    parser.add_argument("--lr", type=float, default=2e-3)
    parser.add_argument("--held-out-from", type=int, default=100000)
    parser.add_argument("--save-every", type=int, default=250)
    parser.add_argument(
        "--start-from",
        default=None,
        help="a checkpoint whose trunk (and verifier, widened) a new run starts from",
    )
    parser.add_argument(
        "--start-from-onnx",
        default=None,
        metavar="MODELS",
        help="a folder of exported models whose trunk and verifier a new run starts from",
    )
    parser.add_argument("--warmup", type=int, default=300, help="steps of rising learning rate")
    parser.add_argument(
        "--class-weight",
        action="append",
        default=[],
        help="PREFIX=W: the classes whose names start with PREFIX weigh W in the class loss (others 1)",
    )
    parser.add_argument("--photo-share", type=float, default=0.5, help="share of crops taken from the photo variant")
    parser.add_argument(
        "--scan-share",
        type=float,
        default=0.25,
        help="share of crops taken from the scan variant, of pages that have one (the others take the clean page)",
    )
    args = parser.parse_args()
    if args.start_from and args.start_from_onnx:
        parser.error("--start-from and --start-from-onnx exclude each other")
    if args.photo_share < 0 or args.scan_share < 0 or args.photo_share + args.scan_share > 1:
        parser.error("--photo-share and --scan-share must be at least 0 and at most 1 together")

    torch.set_num_threads(min(args.threads, 4))
    os.makedirs(args.run, exist_ok=True)
    folders = [
        f
        for f in page_folders(args.data, ["musescore", "kestro"])
        if int(os.path.basename(f)) < args.held_out_from
    ]
    print(f"{len(folders)} training pages", flush=True)

    torch.manual_seed(args.seed)
    random.seed(args.seed)
    np.random.seed(args.seed)
    trunk = Trunk()
    verifier = Verifier(CLASSES, vocab.attribute_layout()[1])
    params = list(trunk.parameters()) + list(verifier.parameters())
    optimiser = torch.optim.AdamW(params, lr=args.lr, weight_decay=1e-4, foreach=True)
    step = 0
    checkpoint = os.path.join(args.run, "checkpoint.pt")
    data_seed = args.seed
    if args.start_from and not os.path.exists(checkpoint):
        start = torch.load(args.start_from)
        trunk.load_state_dict(start["trunk"])
        old = start["verifier"]
        if old["mlp.0.weight"].shape != verifier.mlp[0].weight.shape:
            old = widen_verifier(old, verifier)
        if old["cls.weight"].shape != verifier.cls.weight.shape:
            old = dict(old)
            old["cls.weight"], old["cls.bias"] = widen_classes(old["cls.weight"], old["cls.bias"], CLASSES)
        verifier.load_state_dict(old)
        print(f"started from {args.start_from} (step {start.get('step')})", flush=True)
    if args.start_from_onnx and not os.path.exists(checkpoint):
        start_from_exported(trunk, verifier, args.start_from_onnx, folders, args.crop, args.seed)
    if os.path.exists(checkpoint):
        state = torch.load(checkpoint)
        trunk.load_state_dict(state["trunk"])
        verifier.load_state_dict(state["verifier"])
        optimiser.load_state_dict(state["optimiser"])
        step = state["step"]
        torch.set_rng_state(state["torch_rng"])
        data_seed = args.seed + step  # a resumed run draws new crops
        print(f"resumed at step {step}", flush=True)

    loader = torch.utils.data.DataLoader(
        Crops(folders, args.crop, data_seed, args.photo_share, args.scan_share),
        batch_size=args.batch,
        num_workers=args.workers,
        collate_fn=collate,
        persistent_workers=args.workers > 0,
        # Forked workers can hang on the parent's thread pool; spawned ones start clean.
        multiprocessing_context="spawn" if args.workers > 0 else None,
    )
    warmup = args.warmup

    def rate(s):
        if s < warmup:
            return args.lr * (s + 1) / warmup
        progress = (s - warmup) / max(1, args.steps - warmup)
        return args.lr * 0.5 * (1 + math.cos(math.pi * min(progress, 1.0)))

    class_weights = None
    if args.class_weight:
        class_weights = torch.ones(CLASSES + 1)
        for item in args.class_weight:
            prefix, _, value = item.partition("=")
            rows = [k for k, name in enumerate(vocab.CLASSES) if name.startswith(prefix)]
            if not rows:
                raise SystemExit(f"--class-weight: no class starts with {prefix!r}")
            try:
                class_weights[rows] = float(value)
            except ValueError:
                raise SystemExit(f"--class-weight: {item!r} is not PREFIX=NUMBER") from None
    trunk.train()
    verifier.train()
    started = time.time()
    running = {}
    for images, heat, ignore, anchors in loader:
        if step >= args.steps:
            break
        for group in optimiser.param_groups:
            group["lr"] = rate(step)
        total, parts = losses(trunk, verifier, images, heat, ignore, anchors, class_weights)
        optimiser.zero_grad()
        total.backward()
        torch.nn.utils.clip_grad_norm_(params, 5.0)
        optimiser.step()
        step += 1
        for key, value in parts.items():
            running[key] = 0.98 * running.get(key, value) + 0.02 * value
        if step % 50 == 0 or step <= 3:
            elapsed = time.time() - started
            text = " ".join(f"{k} {v:.3f}" for k, v in running.items())
            print(f"step {step} lr {rate(step):.5f} {text} ({elapsed:.0f} s)", flush=True)
        if step % args.save_every == 0 or step == args.steps:
            state = {
                "trunk": trunk.state_dict(),
                "verifier": verifier.state_dict(),
                "optimiser": optimiser.state_dict(),
                "step": step,
                "torch_rng": torch.get_rng_state(),
                "args": vars(args),
            }
            torch.save(state, checkpoint + ".part")
            os.replace(checkpoint + ".part", checkpoint)
    print(f"done at step {step}", flush=True)
    # The endless crop workers are not waited for.
    os._exit(0)


if __name__ == "__main__":
    main()
