#!/usr/bin/python3
"""Writes tiny stand-ins of the six AI models into a folder.

Each has the real model's file name, input name, layout and output names, and
computes a simple function of its input, so that a mistake in channel order,
layout, scaling or binding shows in the result:

- detector: the score of a stride-32 cell is the mean of plane 0 (blue) / 255
  over the cell; stride 8 and 16 find nothing. The box is the cell itself,
  the five points sit at fixed places in it.
- landmarks: fixed points whose eye aspect ratio is 0.30 (or 0.10); the
  presence logit is 20 * mean(input) - 5 (or 5 for any input).
- image encoder: the channel means of the input, each repeated over every
  third of the 512 values.
- quality: the mean of each face's tensor.
- expression: red, green and blue faces score highest as happy, neutral, sad.
- recognition: the channel means (raw 0..255), each repeated over every third
  of 128 values; the input has a name of its own, bound by position.

Variants (extra file names) show short and missing outputs; the square
detector scores a cell by blue (cls = obj) and gives a box twice the cell.
Usage: make_twins.py FOLDER
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = [helper.make_opsetid("", 13)]


def const(name, array):
    return helper.make_node("Constant", [], [name], value=numpy_helper.from_array(np.asarray(array), name + "_v"))


def save(graph, path):
    model = helper.make_model(graph, opset_imports=OPSET, producer_name="bfx-twins")
    model.ir_version = 7
    onnx.checker.check_model(model)
    onnx.save(model, path)


def f32(name, shape):
    return helper.make_tensor_value_info(name, TensorProto.FLOAT, shape)


def detector(path, drop=None, square=False):
    nodes = [
        const("zero", np.array(0.0, dtype=np.float32)),
        const("one", np.array(1.0, dtype=np.float32)),
        const("flat", np.array([1, -1, 1], dtype=np.int64)),
        const("inv255", np.array(1.0 / 255.0, dtype=np.float32)),
        const("starts", np.array([0], dtype=np.int64)),
        const("ends", np.array([1], dtype=np.int64)),
        const("axis1", np.array([1], dtype=np.int64)),
        helper.make_node("Slice", ["input", "starts", "ends", "axis1"], ["blue"]),
        helper.make_node("Mul", ["blue", "inv255"], ["blue01"]),
    ]
    outputs = []
    box = [0.5, 0.5, 0.0, 0.0]
    points = [0.2, 0.3, 0.8, 0.3, 0.5, 0.5, 0.3, 0.8, 0.7, 0.8]
    if square:
        box = [0.5, 0.5, float(np.log(2.0)), float(np.log(2.0))]
        points = [0.3, 0.4, 0.7, 0.4, 0.5, 0.55, 0.35, 0.75, 0.65, 0.75]
    for s in (8, 16, 32):
        nodes.append(helper.make_node("AveragePool", ["blue01"], [f"pool{s}"], kernel_shape=[s, s], strides=[s, s]))
        nodes.append(helper.make_node("Reshape", [f"pool{s}", "flat"], [f"cell{s}"]))
        nodes.append(helper.make_node("Mul", [f"cell{s}", "zero"], [f"z{s}"]))
        if s == 32:
            nodes.append(helper.make_node("Identity", [f"cell{s}"], [f"cls_{s}"]))
        else:
            nodes.append(helper.make_node("Identity", [f"z{s}"], [f"cls_{s}"]))
        if square:
            nodes.append(helper.make_node("Identity", [f"cls_{s}"], [f"obj_{s}"]))
        else:
            nodes.append(helper.make_node("Add", [f"z{s}", "one"], [f"obj_{s}"]))
        for name, values in (("bbox", box), ("kps", points)):
            parts = []
            for i, v in enumerate(values):
                nodes.append(const(f"{name}{s}c{i}", np.array(v, dtype=np.float32)))
                nodes.append(helper.make_node("Add", [f"z{s}", f"{name}{s}c{i}"], [f"{name}{s}p{i}"]))
                parts.append(f"{name}{s}p{i}")
            nodes.append(helper.make_node("Concat", parts, [f"{name}_{s}"], axis=2))
        for kind in ("cls", "obj", "bbox", "kps"):
            name = f"{kind}_{s}"
            width = {"cls": 1, "obj": 1, "bbox": 4, "kps": 10}[kind]
            if name != drop:
                outputs.append(f32(name, [1, f"cells{s}", width]))
    graph = helper.make_graph(nodes, "yunet_twin", [f32("input", [1, 3, "h", "w"])], outputs)
    save(graph, path)


def landmarks(path, ear=0.30, triples=478, presence=True, always_present=False):
    pts = np.full((triples, 3), 128.0, dtype=np.float32)
    h = ear * 15.0
    layout = {
        33: (88, 120), 133: (118, 120), 160: (98, 120 - h), 144: (98, 120 + h), 158: (108, 120 - h),
        153: (108, 120 + h), 362: (138, 120), 263: (168, 120), 385: (148, 120 - h), 380: (148, 120 + h),
        387: (158, 120 - h), 373: (158, 120 + h)}
    for i, (x, y) in layout.items():
        if i < triples:
            pts[i, 0], pts[i, 1] = x, y
    nodes = [
        const("points", pts.reshape(1, -1)),
        const("twenty", np.array(0.0 if always_present else 20.0, dtype=np.float32)),
        const("five", np.array(-5.0 if always_present else 5.0, dtype=np.float32)),
        helper.make_node("ReduceMean", ["input_12"], ["mean"], axes=[1, 2, 3], keepdims=0),
        helper.make_node("Mul", ["mean", "twenty"], ["scaled"]),
        helper.make_node("Sub", ["scaled", "five"], ["logit"]),
        helper.make_node("Unsqueeze", ["logit", "ax"], ["Identity_1"]),
        helper.make_node("Identity", ["points"], ["Identity"]),
    ]
    nodes.insert(0, const("ax", np.array([1], dtype=np.int64)))
    outputs = [f32("Identity", [1, triples * 3])]
    if presence:
        outputs.append(f32("Identity_1", [1, 1]))
    graph = helper.make_graph(nodes, "landmarks_twin", [f32("input_12", [1, 256, 256, 3])], outputs)
    save(graph, path)


def repeat_matrix(rows, cols):
    w = np.zeros((rows, cols), dtype=np.float32)
    for j in range(cols):
        w[j % rows, j] = 1.0
    return w


def embedder(path, short=False):
    nodes = [
        const("w", repeat_matrix(3, 512)),
        const("shape2", np.array([-1, 3], dtype=np.int64)),
        helper.make_node("GlobalAveragePool", ["pixel_values"], ["gap"]),
        helper.make_node("Reshape", ["gap", "shape2"], ["means"]),
        helper.make_node("MatMul", ["means", "w"], ["full"]),
    ]
    if short:
        nodes += [
            const("flat", np.array([-1], dtype=np.int64)),
            const("s0", np.array([0], dtype=np.int64)),
            const("e0", np.array([-1], dtype=np.int64)),
            helper.make_node("Reshape", ["full", "flat"], ["line"]),
            helper.make_node("Slice", ["line", "s0", "e0"], ["image_embeds"]),
        ]
        out = f32("image_embeds", ["values"])
    else:
        nodes.append(helper.make_node("Identity", ["full"], ["image_embeds"]))
        out = f32("image_embeds", ["n", 512])
    graph = helper.make_graph(nodes, "clip_twin", [f32("pixel_values", ["n", 3, 224, 224])], [out])
    save(graph, path)


def quality(path):
    nodes = [helper.make_node("ReduceMean", ["input"], ["output"], axes=[1, 2, 3], keepdims=0)]
    graph = helper.make_graph(nodes, "quality_twin", [f32("input", ["n", 3, 112, 112])], [f32("output", ["n"])])
    save(graph, path)


def expression(path, zero=False):
    w = np.zeros((3, 7), dtype=np.float32)
    if not zero:
        w[:, 3] = [2, -2, -2]
        w[:, 4] = [-2, 2, -2]
        w[:, 5] = [-2, -2, 2]
    nodes = [
        const("w", w),
        const("shape2", np.array([1, 3], dtype=np.int64)),
        helper.make_node("GlobalAveragePool", ["data"], ["gap"]),
        helper.make_node("Reshape", ["gap", "shape2"], ["means"]),
        helper.make_node("MatMul", ["means", "w"], ["label"]),
    ]
    graph = helper.make_graph(nodes, "expression_twin", [f32("data", [1, 3, 112, 112])], [f32("label", [1, 7])])
    save(graph, path)


def recognition(path):
    nodes = [
        const("w", repeat_matrix(3, 128)),
        const("shape2", np.array([1, 3], dtype=np.int64)),
        helper.make_node("GlobalAveragePool", ["bound_by_position"], ["gap"]),
        helper.make_node("Reshape", ["gap", "shape2"], ["means"]),
        helper.make_node("MatMul", ["means", "w"], ["fc1"]),
    ]
    graph = helper.make_graph(nodes, "sface_twin", [f32("bound_by_position", [1, 3, 112, 112])],
                              [f32("fc1", [1, 128])])
    save(graph, path)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    j = lambda name: os.path.join(out, name)
    detector(j("face_detection_yunet_2026may.onnx"))
    detector(j("variant_detector_no_kps32.onnx"), drop="kps_32")
    detector(j("variant_detector_square.onnx"), square=True)
    landmarks(j("mediapipe_face_landmarks_478.onnx"))
    landmarks(j("variant_landmarks_closed.onnx"), ear=0.10)
    landmarks(j("variant_landmarks_closed_present.onnx"), ear=0.10, always_present=True)
    landmarks(j("variant_landmarks_477.onnx"), triples=477)
    landmarks(j("variant_landmarks_no_presence.onnx"), presence=False)
    embedder(j("clip_vit_b32_vision_fp16.onnx"))
    embedder(j("variant_clip_short.onnx"), short=True)
    quality(j("ediffiqa_tiny_jun2024.onnx"))
    expression(j("facial_expression_recognition_mobilefacenet_2022july.onnx"))
    expression(j("variant_expression_zero.onnx"), zero=True)
    recognition(j("face_recognition_sface_2021dec.onnx"))


if __name__ == "__main__":
    main()
