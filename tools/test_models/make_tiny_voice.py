#!/usr/bin/python3
"""Writes a tiny Piper-style voice for tests: an ONNX model and its JSON configuration.

The model has the inputs of a Piper voice (`input` int64 [1, N], `input_lengths` int64 [1],
`scales` float [3] and, for a voice with several speakers, `sid` int64 [1]) and one float
output [1, 1, N * 256]: a sine over each phoneme id, so the audio length follows the number of
ids. Its phoneme_id_map holds the pad "_", start "^" and end "$" symbols, every phoneme espeak-ng
writes in IPA mode (ASCII letters, the IPA and modifier-letter blocks, combining marks, the few
Latin and Greek letters it uses) and the punctuation that a voice keeps. The ASCII marks that
espeak-ng writes for some Russian phonemes ("^" and '"') are not phonemes of the voice.

Usage: make_tiny_voice.py MODEL CONFIG [--speakers N] [--sample-rate HZ] [--espeak-voice V]
                          [--fail-at-run]
--fail-at-run makes a model that loads but fails when run (its output is reshaped to a fixed
size that no real input matches).
"""

import argparse
import json
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

SAMPLES_PER_ID = 256


def phoneme_id_map():
    symbols = ["_", "^", "$", " ", "!", "'", "(", ")", ",", "-", ".", ":", ";", "?"]
    symbols += [chr(c) for c in range(ord("a"), ord("z") + 1)]
    symbols += [chr(c) for c in range(0x0250, 0x0300)]  # IPA extensions, modifier letters
    symbols += [chr(c) for c in range(0x0300, 0x0370)]  # combining diacritical marks
    symbols += list("æçðøħŋœβθχᵻ↓↑→↗↘‖|")
    ids = {}
    for s in symbols:
        if s not in ids:
            ids[s] = [len(ids)]
    return ids


def build_model(speakers, fail_at_run):
    inputs = [
        helper.make_tensor_value_info("input", TensorProto.INT64, [1, "phonemes"]),
        helper.make_tensor_value_info("input_lengths", TensorProto.INT64, [1]),
        helper.make_tensor_value_info("scales", TensorProto.FLOAT, [3]),
    ]
    if speakers > 1:
        inputs.append(helper.make_tensor_value_info("sid", TensorProto.INT64, [1]))
    output = helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, 1, "samples"])

    phase = (np.arange(SAMPLES_PER_ID, dtype=np.float32) * (2.0 * np.pi / 32.0)).reshape(
        1, 1, SAMPLES_PER_ID)
    inits = [
        numpy_helper.from_array(phase, "phase"),
        numpy_helper.from_array(np.array([2], dtype=np.int64), "axis2"),
        numpy_helper.from_array(np.array(0.37, dtype=np.float32), "gain"),
        numpy_helper.from_array(np.array(0.5, dtype=np.float32), "amplitude"),
        numpy_helper.from_array(np.array(0.0, dtype=np.float32), "zero"),
        numpy_helper.from_array(
            np.array([1, 1, 1000 if fail_at_run else -1], dtype=np.int64), "out_shape"),
    ]
    nodes = [
        helper.make_node("Cast", ["input"], ["ids_f"], to=TensorProto.FLOAT),
        helper.make_node("Unsqueeze", ["ids_f", "axis2"], ["ids_3d"]),  # [1, N, 1]
        helper.make_node("Mul", ["ids_3d", "gain"], ["ids_scaled"]),
        helper.make_node("Add", ["ids_scaled", "phase"], ["angle"]),  # [1, N, 256]
        helper.make_node("Sin", ["angle"], ["wave"]),
        helper.make_node("Mul", ["wave", "amplitude"], ["wave_half"]),
        # The other inputs take part with weight zero, so every declared input is used.
        helper.make_node("Cast", ["input_lengths"], ["len_f"], to=TensorProto.FLOAT),
        helper.make_node("ReduceSum", ["scales"], ["scale_sum"], keepdims=0),
        helper.make_node("Add", ["len_f", "scale_sum"], ["extras"]),
    ]
    if speakers > 1:
        nodes += [
            helper.make_node("Cast", ["sid"], ["sid_f"], to=TensorProto.FLOAT),
            helper.make_node("Add", ["extras", "sid_f"], ["extras_all"]),
        ]
        extras = "extras_all"
    else:
        extras = "extras"
    nodes += [
        helper.make_node("Mul", [extras, "zero"], ["nothing"]),
        helper.make_node("Add", ["wave_half", "nothing"], ["audio_3d"]),
        helper.make_node("Reshape", ["audio_3d", "out_shape"], ["output"]),
    ]
    graph = helper.make_graph(nodes, "tiny_voice", inputs, [output], inits)
    model = helper.make_model(graph, producer_name="velmora-tests",
                              opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 7
    onnx.checker.check_model(model)
    return model


def build_config(speakers, sample_rate, espeak_voice):
    ids = phoneme_id_map()
    return {
        "dataset": "tiny",
        "audio": {"sample_rate": sample_rate, "quality": "x_low"},
        "espeak": {"voice": espeak_voice},
        "language": {"code": "ru_RU"},
        "inference": {"noise_scale": 0.667, "length_scale": 1.0, "noise_w": 0.8},
        "phoneme_type": "espeak",
        "phoneme_map": {},
        "phoneme_id_map": ids,
        "num_symbols": len(ids),
        "num_speakers": speakers,
        "speaker_id_map": {f"speaker{i}": i for i in range(speakers)} if speakers > 1 else {},
        "piper_version": "1.0.0",
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("model")
    parser.add_argument("config")
    parser.add_argument("--speakers", type=int, default=1)
    parser.add_argument("--sample-rate", type=int, default=22050)
    parser.add_argument("--espeak-voice", default="ru")
    parser.add_argument("--fail-at-run", action="store_true")
    args = parser.parse_args()
    if args.speakers < 1:
        sys.exit("--speakers must be at least 1")

    onnx.save(build_model(args.speakers, args.fail_at_run), args.model)
    with open(args.config, "w", encoding="utf-8") as f:
        json.dump(build_config(args.speakers, args.sample_rate, args.espeak_voice), f,
                  ensure_ascii=False, indent=2)


if __name__ == "__main__":
    main()
