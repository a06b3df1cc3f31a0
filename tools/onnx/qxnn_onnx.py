#!/usr/bin/env python3
"""Writes ONNX graphs for the host NN adapter's ONNX backend.

  qxnn_onnx.py twin QXNN_FILE OUT.onnx [--float-output]
      The ONNX twin of a QXNN model: uint8 NHWC input, the same arithmetic in
      double precision (integer cell sums, divided by the cell's pixel count,
      less the zero point, times the input scale; the weight matrix times the
      cell means, times the weight scale, plus the bias), a double output of
      outCount values (float with --float-output).
  qxnn_onnx.py mismatch OUT.onnx --input WxH --outputs N
      A graph that takes float NCHW input (1 x 3 x H x W) and gives N values:
      what a network exported for another layout looks like to the adapter.

Needs the onnx Python package (Debian: python3-onnx). Opset 17.
"""
import argparse
import struct
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 17
HEADER = struct.Struct("<4sIIIIIIIfif")


def read_qxnn(path):
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < HEADER.size:
        sys.exit(f"{path}: shorter than a QXNN header")
    (magic, version, in_h, in_w, in_c, grid_h, grid_w, out_count, in_scale, in_zero,
     weight_scale) = HEADER.unpack_from(data)
    if magic != b"QXNN" or version != 1:
        sys.exit(f"{path}: not a version-1 QXNN file")
    features = grid_h * grid_w * in_c
    expected = HEADER.size + out_count * features + 4 * out_count
    if len(data) != expected:
        sys.exit(f"{path}: {len(data)} bytes, a model of these sizes has {expected}")
    weights = np.frombuffer(data, np.int8, out_count * features, HEADER.size)
    bias = np.frombuffer(data, "<f4", out_count, HEADER.size + out_count * features)
    return dict(in_h=in_h, in_w=in_w, in_c=in_c, grid_h=grid_h, grid_w=grid_w,
                out_count=out_count, in_scale=in_scale, in_zero=in_zero,
                weight_scale=weight_scale,
                weights=weights.reshape(out_count, features), bias=bias)


def cell_selection(size, cells):
    """cells x size matrix: row g selects the pixels g*size//cells .. (g+1)*size//cells - 1."""
    select = np.zeros((cells, size), np.float64)
    for g in range(cells):
        select[g, g * size // cells:(g + 1) * size // cells] = 1.0
    return select


def twin(m, float_output):
    h, w, c = m["in_h"], m["in_w"], m["in_c"]
    gh, gw = m["grid_h"], m["grid_w"]
    rows = cell_selection(h, gh)                     # gh x h
    cols = cell_selection(w, gw).T.copy()            # w x gw
    counts = np.outer(rows.sum(1), cols.sum(0))      # gh x gw pixels per cell
    consts = [
        numpy_helper.from_array(np.array([h, w, c], np.int64), "hwc"),
        numpy_helper.from_array(rows, "rows"),
        numpy_helper.from_array(cols, "cols"),
        numpy_helper.from_array(counts, "counts"),
        numpy_helper.from_array(np.array(float(m["in_zero"]), np.float64), "zero_point"),
        numpy_helper.from_array(np.array(float(m["in_scale"]), np.float64), "in_scale"),
        numpy_helper.from_array(np.array([1, gh * gw * c], np.int64), "row_vector"),
        numpy_helper.from_array(m["weights"].astype(np.float64).T.copy(), "weights"),
        numpy_helper.from_array(np.array(float(m["weight_scale"]), np.float64), "weight_scale"),
        numpy_helper.from_array(m["bias"].astype(np.float64).reshape(1, -1), "bias"),
    ]
    nodes = [
        # Every partial sum is an integer below 2^53, so the cell sums are
        # exact whatever order the matrix products add in.
        helper.make_node("Cast", ["input"], ["x"], to=TensorProto.DOUBLE),
        helper.make_node("Reshape", ["x", "hwc"], ["x_hwc"]),
        helper.make_node("Transpose", ["x_hwc"], ["x_chw"], perm=[2, 0, 1]),
        helper.make_node("MatMul", ["rows", "x_chw"], ["row_sums"]),          # c x gh x w
        helper.make_node("MatMul", ["row_sums", "cols"], ["cell_sums"]),      # c x gh x gw
        helper.make_node("Div", ["cell_sums", "counts"], ["cell_means"]),
        helper.make_node("Sub", ["cell_means", "zero_point"], ["centred"]),
        helper.make_node("Mul", ["centred", "in_scale"], ["p_chw"]),
        helper.make_node("Transpose", ["p_chw"], ["p_hwc"], perm=[1, 2, 0]),  # gh x gw x c
        helper.make_node("Reshape", ["p_hwc", "row_vector"], ["p"]),
        helper.make_node("MatMul", ["p", "weights"], ["weighted"]),
        helper.make_node("Mul", ["weighted", "weight_scale"], ["scaled"]),
        helper.make_node("Add", ["scaled", "bias"], ["y" if float_output else "output"]),
    ]
    out_type = TensorProto.FLOAT if float_output else TensorProto.DOUBLE
    if float_output:
        nodes.append(helper.make_node("Cast", ["y"], ["output"], to=TensorProto.FLOAT))
    graph = helper.make_graph(
        nodes, "qxnn_twin",
        [helper.make_tensor_value_info("input", TensorProto.UINT8, [1, h, w, c])],
        [helper.make_tensor_value_info("output", out_type, [1, m["out_count"]])],
        consts)
    return graph


def mismatch(in_w, in_h, outputs):
    graph = helper.make_graph(
        [helper.make_node("Flatten", ["input"], ["flat"]),
         helper.make_node("Slice", ["flat", "starts", "ends", "axes"], ["output"])],
        "nchw_float",
        [helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, in_h, in_w])],
        [helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, outputs])],
        [numpy_helper.from_array(np.array([0], np.int64), "starts"),
         numpy_helper.from_array(np.array([outputs], np.int64), "ends"),
         numpy_helper.from_array(np.array([1], np.int64), "axes")])
    return graph


def save(graph, path):
    model = helper.make_model(graph, producer_name="qxnn_onnx",
                              opset_imports=[helper.make_opsetid("", OPSET)])
    onnx.checker.check_model(model)
    onnx.save(model, path)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    t = sub.add_parser("twin")
    t.add_argument("qxnn")
    t.add_argument("out")
    t.add_argument("--float-output", action="store_true")
    mm = sub.add_parser("mismatch")
    mm.add_argument("out")
    mm.add_argument("--input", default="224x224")
    mm.add_argument("--outputs", type=int, default=512)
    args = parser.parse_args()
    if args.command == "twin":
        save(twin(read_qxnn(args.qxnn), args.float_output), args.out)
    else:
        w, h = (int(v) for v in args.input.split("x"))
        save(mismatch(w, h, args.outputs), args.out)


if __name__ == "__main__":
    main()
