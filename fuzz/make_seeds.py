#!/usr/bin/env python3
"""Writes the seed corpus of the entry fuzzers: byte strings in the harness's input encoding.

Encoding (see entry_fuzzer.cpp): nlhs byte, nrhs byte, then per input a "use the usual input"
byte (< 224), a kind byte, a rows byte, a cols byte and one value byte per element (24 and up
encode (v - 140) / 4; below 16, special values such as NaN and infinities)."""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def value(v):
    return bytes([140 + int(v * 4)])


def matrix(rows, cols, values, usual=True, kind=0):
    out = bytes([0 if usual else 255, kind, rows, cols])
    for v in values:
        out += v if isinstance(v, bytes) else value(v)
    return out


NAN, INF = bytes([5]), bytes([6])


def spangridcut_seeds():
    pts2 = [0, 1, 5, 0, 0, 5]
    return {
        "basic_2d": bytes([1, 3]) + matrix(3, 2, pts2) + matrix(2, 2, [0, 1, 0, 1]) + matrix(1, 1, [1.5]),
        "one_d_negative": bytes([1, 3]) + matrix(1, 1, [5]) + matrix(1, 1, [3]) + matrix(1, 1, [2]),
        "three_d_zero_value": bytes([1, 4]) + matrix(2, 3, [0] * 6) + matrix(2, 3, [0, 1, 0, 1, 0, 1])
        + matrix(1, 1, [2]) + matrix(1, 1, [0]),
        "nan_and_inf": bytes([1, 3]) + matrix(2, 2, [NAN, 0, 0, INF]) + matrix(2, 2, [0, 0, 0, 0]) + matrix(1, 1, [INF]),
        "empty_sets": bytes([1, 3]) + matrix(0, 2, []) + matrix(3, 2, [0] * 6) + matrix(1, 1, [1]),
        "zero_columns": bytes([1, 3]) + matrix(5, 0, []) + matrix(4, 0, []) + matrix(1, 1, [1]),
        "four_columns": bytes([1, 3]) + matrix(1, 4, [0] * 4) + matrix(1, 4, [0] * 4) + matrix(1, 1, [1]),
        "mismatched": bytes([1, 3]) + matrix(2, 2, [0] * 4) + matrix(2, 3, [0] * 6) + matrix(1, 1, [1]),
        "int32_input": bytes([1, 3]) + matrix(2, 2, [0] * 16, usual=False, kind=2) + matrix(2, 2, [0] * 4) + matrix(1, 1, [1]),
        "sparse_input": bytes([1, 3]) + matrix(2, 2, [0, 1, 0, 1], usual=False, kind=1) + matrix(2, 2, [0] * 4) + matrix(1, 1, [1]),
        "two_outputs": bytes([2, 3]) + matrix(1, 1, [0]) + matrix(1, 1, [0]) + matrix(1, 1, [1]),
        "two_inputs": bytes([1, 2]) + matrix(1, 1, [0]) + matrix(1, 1, [0]),
        "all_within": bytes([1, 3]) + matrix(20, 2, [(i % 7) / 4 for i in range(40)])
        + matrix(30, 2, [(i % 5) / 4 for i in range(60)]) + matrix(1, 1, [25]),
        "grid_2d": bytes([1, 3]) + matrix(90, 2, [((i * 37) % 61) / 4 for i in range(180)])
        + matrix(80, 2, [((i * 53) % 59) / 4 for i in range(160)]) + matrix(1, 1, [1.25]),
        "grid_1d": bytes([1, 3]) + matrix(100, 1, [((i * 37) % 101) / 4 for i in range(100)])
        + matrix(70, 1, [((i * 11) % 97) / 4 for i in range(70)]) + matrix(1, 1, [0.5]),
        "grid_3d_extremes": bytes([1, 4]) + matrix(70, 3, [NAN if i % 29 == 0 else bytes([12 + i % 2]) if i % 31 == 0
                                                           else ((i * 7) % 23) / 4 for i in range(210)])
        + matrix(64, 3, [INF if i % 37 == 0 else ((i * 5) % 19) / 4 for i in range(192)])
        + matrix(1, 1, [1.5]) + matrix(1, 1, [0]),
        "cutoff_vector": bytes([1, 3]) + matrix(2, 2, [0] * 4) + matrix(2, 2, [0] * 4)
        + matrix(1, 2, [1, 2], usual=False, kind=0),
        "cutoff_char": bytes([1, 3]) + matrix(2, 2, [0] * 4) + matrix(2, 2, [0] * 4) + bytes([255, 4, 1, 1, 250, 53]),
        "zero_value_empty": bytes([1, 4]) + matrix(2, 2, [0] * 4) + matrix(2, 2, [0] * 4) + matrix(1, 1, [1])
        + matrix(0, 0, [], usual=False, kind=0),
        "three_d_array": bytes([1, 3, 255, 6, 2, 1, 0]) + value(0) * 4 + matrix(2, 2, [0] * 4) + matrix(1, 1, [1]),
    }


def spangrid_seeds():
    return {
        "basic_2d": bytes([1, 2]) + matrix(2, 2, [0, 3, 0, 4]) + matrix(1, 2, [0, 0]),
        "one_d": bytes([1, 2]) + matrix(2, 1, [5, 1]) + matrix(2, 1, [3, 7]),
        "three_d": bytes([1, 2]) + matrix(1, 3, [0, 0, 0]) + matrix(2, 3, [2, 1, 3, 0, 6, 0]),
        "extremes": bytes([1, 2]) + matrix(2, 2, [bytes([10]), bytes([11]), bytes([12]), bytes([8])])
        + matrix(2, 2, [bytes([13]), bytes([9]), NAN, INF]),
        "empty_sets": bytes([1, 2]) + matrix(0, 2, []) + matrix(3, 2, [0] * 6),
        "zero_columns": bytes([1, 2]) + matrix(3, 0, []) + matrix(4, 0, []),
        "four_columns": bytes([1, 2]) + matrix(1, 4, [0] * 4) + matrix(1, 4, [0] * 4),
        "mismatched": bytes([1, 2]) + matrix(2, 2, [0] * 4) + matrix(2, 3, [0] * 6),
        "int32_input": bytes([1, 2]) + matrix(2, 2, [0] * 16, usual=False, kind=2) + matrix(2, 2, [0] * 4),
        "sparse_input": bytes([1, 2]) + matrix(2, 2, [0, 1, 0, 1], usual=False, kind=1) + matrix(2, 2, [0] * 4),
        "three_d_array": bytes([1, 2, 255, 6, 2, 1, 0]) + value(0) * 4 + matrix(2, 2, [0] * 4),
        "two_outputs": bytes([2, 2]) + matrix(1, 1, [0]) + matrix(1, 1, [0]),
        "three_inputs": bytes([1, 3]) + matrix(1, 1, [0]) + matrix(1, 1, [0]) + matrix(1, 1, [0]),
        "many_points": bytes([1, 2]) + matrix(40, 3, [(i % 9) / 4 for i in range(120)])
        + matrix(30, 3, [(i % 7) / 4 for i in range(90)]),
    }


def offsetgrid_seeds():
    return {
        "basic": bytes([2, 2]) + matrix(2, 2, [0, 1, 0, 2]) + matrix(1, 2, [3, 5]),
        "swapped": bytes([2, 2]) + matrix(1, 2, [3, 5]) + matrix(2, 2, [0, 1, 0, 2]),
        "nan_and_inf": bytes([2, 2]) + matrix(2, 2, [NAN, 0, 0, INF]) + matrix(2, 2, [1, 2, 1, NAN]),
        "empty_first": bytes([2, 2]) + matrix(0, 2, []) + matrix(3, 2, [0] * 6),
        "empty_matrix": bytes([2, 2]) + matrix(0, 0, []) + matrix(3, 2, [0] * 6),
        "three_columns": bytes([2, 2]) + matrix(1, 3, [0] * 3) + matrix(1, 2, [0] * 2),
        "one_output": bytes([1, 2]) + matrix(1, 2, [0, 0]) + matrix(1, 2, [0, 0]),
        "no_outputs": bytes([0, 2]) + matrix(1, 2, [0, 0]) + matrix(1, 2, [0, 0]),
        "three_inputs": bytes([2, 3]) + matrix(1, 2, [0, 0]) + matrix(1, 2, [0, 0]) + matrix(1, 2, [0, 0]),
        "char_input": bytes([2, 2, 255, 4, 1, 2, 250, 65, 66]) + matrix(1, 2, [0, 0]),
        "sparse_input": bytes([2, 2]) + matrix(2, 2, [0, 1, 0, 1], usual=False, kind=1) + matrix(2, 2, [0] * 4),
        "many_points": bytes([2, 2]) + matrix(40, 2, [(i % 9) / 4 for i in range(80)])
        + matrix(30, 2, [(i % 7) / 4 for i in range(60)]),
    }


def raw(v):
    """A double given bit for bit."""
    return bytes([16]) + struct.pack(">d", v)


def olcapture_seeds():
    words = {"open": 0, "grab": 1, "print": 2, "close": 3, "OPEN": 4}

    def command(word):
        return bytes([0, 0, 1, 5, words[word]])

    region = matrix(1, 4, [raw(101), raw(51), raw(99), raw(49)])
    return {
        "a_open": bytes([2, 1]) + command("open"),
        "b_print": bytes([2, 1]) + command("print"),
        "c_grab_whole": bytes([4, 1]) + command("grab"),
        "d_grab_region": bytes([4, 2]) + command("grab") + region,
        "e_grab_clamped": bytes([4, 2]) + command("grab") + matrix(1, 4, [raw(0.4), raw(-5), raw(1000), raw(1000)]),
        "f_grab_rounded": bytes([4, 2]) + command("grab") + matrix(1, 4, [2.5, 1, 9, 9]),
        "g_grab_empty_region": bytes([4, 2]) + command("grab") + matrix(1, 4, [raw(641), 1, 9, 9]),
        "h_grab_nan_region": bytes([4, 2]) + command("grab") + matrix(1, 4, [NAN, 1, 9, 9]),
        "i_grab_int32_region": bytes([4, 2]) + command("grab") + matrix(1, 4, [1] * 16, usual=False, kind=2),
        "j_grab_three_inputs": bytes([4, 3]) + command("grab") + region + matrix(1, 1, [0]),
        "k_open_again": bytes([0, 1]) + command("open"),
        "l_unknown": bytes([2, 1]) + command("OPEN"),
        "m_number": bytes([2, 1]) + matrix(1, 1, [1], usual=False, kind=0),
        "n_no_inputs": bytes([2, 0]),
        "o_close": bytes([2, 1]) + command("close"),
        "p_close_again": bytes([2, 1]) + command("close"),
        "q_grab_closed": bytes([4, 1]) + command("grab"),
        "r_too_many_outputs": bytes([5, 1]) + command("print"),
    }


def main():
    seeds = {"spangridcut": spangridcut_seeds(), "spangrid": spangrid_seeds(), "offsetgrid": offsetgrid_seeds(),
             "olcapture": olcapture_seeds()}
    wanted = sys.argv[1:] or list(seeds)
    for plugin in wanted:
        directory = os.path.join(HERE, "corpus", plugin)
        os.makedirs(directory, exist_ok=True)
        for name, data in seeds[plugin].items():
            with open(os.path.join(directory, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
