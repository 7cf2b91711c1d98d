#!/usr/bin/python3
"""Turns the OpenCV zoo's fixed-shape YuNet detector into its dynamic-shape form.

The program's detector takes pictures of any size padded to a multiple of 32;
the fixed-shape file only takes 640 x 640. The zoo made the dynamic-shape file
from the fixed-shape one by dropping the shape annotations and making the
input's height and width and each output's anchor count symbolic; nodes and
weights stay as they are. This does the same, with Debian's python3-onnx.

Usage: make_dynamic_yunet.py FIXED.onnx OUT.onnx
"""

import sys

import onnx


def make_dynamic(model):
    graph = model.graph
    del graph.value_info[:]
    (image,) = graph.input
    dims = image.type.tensor_type.shape.dim
    for dim, name in ((dims[2], "height"), (dims[3], "width")):
        dim.ClearField("dim_value")
        dim.dim_param = name
    for output in graph.output:
        anchors = output.type.tensor_type.shape.dim[1]
        anchors.ClearField("dim_value")
        anchors.dim_param = "anchors"
    return model


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    model = make_dynamic(onnx.load(argv[1]))
    onnx.checker.check_model(model)
    with open(argv[2], "wb") as out:
        out.write(model.SerializeToString())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
