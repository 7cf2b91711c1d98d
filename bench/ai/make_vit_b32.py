#!/usr/bin/python3
"""Writes an image encoder of the CLIP ViT-B/32 vision model's size and shape with random weights.

The benchmark times the AI stage with an encoder as costly as the real one
without shipping or downloading it: 224 x 224 input in 32 x 32 patches, 768
wide, 12 layers of 12-head attention and a 3,072-wide MLP, 512-value output;
the weights are stored as 16-bit floats, as the real file's are (about 176 MB).
The input and output names are those the program runs the encoder by.

Usage: make_vit_b32.py OUT.onnx [--layers N]
"""

import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

WIDTH = 768
HEADS = 12
MLP = 3072
PATCH = 32
TOKENS = (224 // PATCH) ** 2 + 1
OUTPUT = 512


class Graph:
    def __init__(self, start):
        self.rng = np.random.default_rng(start)
        self.nodes = []
        self.initializers = []
        self.count = 0

    def name(self, hint):
        self.count += 1
        return f"{hint}_{self.count}"

    def weight(self, shape, scale=0.02):
        """A random weight stored as float16 and cast to float32 for the run."""
        stored = self.name("w16")
        values = (self.rng.standard_normal(shape, dtype=np.float32) * scale).astype(np.float16)
        self.initializers.append(numpy_helper.from_array(values, stored))
        return self.node("Cast", [stored], to=TensorProto.FLOAT)

    def const(self, values, dtype=np.int64):
        name = self.name("c")
        self.initializers.append(numpy_helper.from_array(np.asarray(values, dtype=dtype), name))
        return name

    def node(self, op, inputs, **attrs):
        out = self.name(op.lower())
        self.nodes.append(helper.make_node(op, inputs, [out], **attrs))
        return out

    def layer_norm(self, x):
        scale = self.const(np.ones(WIDTH), np.float32)
        bias = self.const(np.zeros(WIDTH), np.float32)
        return self.node("LayerNormalization", [x, scale, bias], axis=-1, epsilon=1e-5)

    def linear(self, x, n_in, n_out):
        y = self.node("MatMul", [x, self.weight((n_in, n_out))])
        return self.node("Add", [y, self.weight((n_out,))])

    def heads(self, x, perm):
        shaped = self.node("Reshape", [x, self.const([0, TOKENS, HEADS, WIDTH // HEADS])])
        return self.node("Transpose", [shaped], perm=perm)

    def block(self, x):
        h = self.layer_norm(x)
        q = self.heads(self.linear(h, WIDTH, WIDTH), [0, 2, 1, 3])
        k = self.heads(self.linear(h, WIDTH, WIDTH), [0, 2, 3, 1])
        v = self.heads(self.linear(h, WIDTH, WIDTH), [0, 2, 1, 3])
        scores = self.node("Mul", [self.node("MatMul", [q, k]), self.const(0.125, np.float32)])
        attended = self.node("MatMul", [self.node("Softmax", [scores], axis=-1), v])
        merged = self.node("Reshape", [self.node("Transpose", [attended], perm=[0, 2, 1, 3]),
                                       self.const([0, TOKENS, WIDTH])])
        x = self.node("Add", [x, self.linear(merged, WIDTH, WIDTH)])
        h = self.linear(self.layer_norm(x), WIDTH, MLP)
        gelu = self.node("Mul", [h, self.node("Sigmoid", [self.node("Mul", [h, self.const(1.702, np.float32)])])])
        return self.node("Add", [x, self.linear(gelu, MLP, WIDTH)])


def make(layers):
    g = Graph(32)
    patches = g.node("Conv", ["pixel_values", g.weight((WIDTH, 3, PATCH, PATCH))], kernel_shape=[PATCH, PATCH],
                     strides=[PATCH, PATCH])
    tokens = g.node("Transpose", [g.node("Reshape", [patches, g.const([0, WIDTH, TOKENS - 1])])], perm=[0, 2, 1])
    # A zero row in front takes the class embedding with its position embedding.
    padded = g.node("Pad", [tokens, g.const([0, 1, 0, 0, 0, 0])])
    x = g.layer_norm(g.node("Add", [padded, g.weight((1, TOKENS, WIDTH))]))
    for _ in range(layers):
        x = g.block(x)
    first = g.node("Gather", [x, g.const(0)], axis=1)
    projected = g.node("MatMul", [g.layer_norm(first), g.weight((WIDTH, OUTPUT))])
    g.nodes.append(helper.make_node("Identity", [projected], ["image_embeds"]))
    graph = helper.make_graph(
        g.nodes, "vit_b32_random",
        [helper.make_tensor_value_info("pixel_values", TensorProto.FLOAT, ["n", 3, 224, 224])],
        [helper.make_tensor_value_info("image_embeds", TensorProto.FLOAT, ["n", OUTPUT])],
        g.initializers)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
    model.ir_version = 8
    return model


def main(argv):
    if len(argv) not in (2, 4) or (len(argv) == 4 and argv[2] != "--layers"):
        sys.stderr.write(__doc__)
        return 2
    layers = int(argv[3]) if len(argv) == 4 else 12
    model = make(layers)
    onnx.checker.check_model(model)
    onnx.save(model, argv[1])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
