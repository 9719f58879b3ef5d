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


def field(rows, cols, values):
    """A structure field: present, usual, then a double matrix."""
    return bytes([1, 0]) + matrix(rows, cols, values)[1:]


MISSING = bytes([0])


def structure(fields):
    return bytes([0, 0, 1, 1]) + b"".join(fields)


def wave(n, scale=1.0, phase=0):
    """Quarter-step values (what the encoding holds) that wander like a series."""
    return [round(scale * 4 * ((((i * 7 + phase) % 11) - 5) / 5)) / 4 for i in range(n)]


def exo_model(p, q, x, rows, cols, traj, wn=1, obs=0, drop=None):
    fields = [field(1, 1, [p]), field(1, 1, [q]), field(1, 1, [x]), field(rows, cols, traj), field(1, 1, [wn]),
              field(1, 1, [obs])]
    if drop is not None:
        fields[drop] = MISSING
    return structure(fields)


def exo_seeds(residuals):
    n = 20
    traj2 = wave(n, 1, 1) + wave(n, 2, 3)
    traj4 = wave(n, 1, 1) + wave(n, 2, 3) + [0] * n + [0.25 + (i % 3) / 4 for i in range(n)]
    with_nan = list(traj2)
    for i in (n + 2, n + 3, n + 11):
        with_nan[i] = NAN
    seeds = {
        "arma11": bytes([3, 2]) + matrix(3, 1, [0.25, -0.5, 0]) + exo_model(1, 1, -1, n, 2, traj2),
        "armax_obs_err": bytes([3, 2]) + matrix(5, 1, [0.5, -0.25, 0.5, 1, -0.5])
        + exo_model(2, 1, 1, n, 4, traj4, 1.5, 1),
        "missing_values": bytes([3, 2]) + matrix(4, 1, [0.5, 0.25, 1, 0.5]) + exo_model(1, 1, 0, n, 2, with_nan, 2),
        "x_beyond_n": bytes([3, 2]) + matrix(8, 1, [0] * 8) + exo_model(0, 0, 6, 3, 2, [1, 2, 3, 4, 5, 6]),
        "all_missing": bytes([3, 2]) + matrix(3, 1, [0.25, 1, 0]) + exo_model(1, 0, 0, 4, 2, [1] * 4 + [NAN] * 4),
        "white_noise": bytes([3, 2]) + matrix(1, 1, [0.5]) + exo_model(0, 0, -1, 5, 2, [0] * 5 + [1, -2, 3, 0, 1]),
        "state_dim_7": bytes([3, 2]) + matrix(13, 1, [0.5, -0.25] * 6 + [0.25])
        + exo_model(6, 6, -1, n, 2, traj2),
        "state_dim_9": bytes([3, 2]) + matrix(10, 1, [0.25] * 10) + exo_model(1, 8, -1, n, 2, traj2),
        "nan_input": bytes([3, 2]) + matrix(4, 1, [0.5, -0.25, 1, 0]) + exo_model(2, 0, 0, 6, 2, [0, 0, NAN, 0, 0, 0]
                                                                                   + [1, 0.5, 0, 0.25, 1, 2]),
        "short_params": bytes([3, 2]) + matrix(2, 1, [0.5, 0.5]) + exo_model(1, 1, -1, n, 2, traj2),
        "missing_traj": bytes([3, 2]) + matrix(3, 1, [0.5, 0.5, 0]) + exo_model(1, 1, -1, n, 2, traj2, drop=3),
        "error_column_missing": bytes([3, 2]) + matrix(3, 1, [0.5, 0.5, 0]) + exo_model(1, 1, 0, n, 2, traj2, obs=1),
        "negative_order": bytes([3, 2]) + matrix(3, 1, [0.5, 0.5, 0]) + exo_model(-1, 1, -1, n, 2, traj2),
        "one_output": bytes([1, 2]) + matrix(3, 1, [0.25, -0.5, 0]) + exo_model(1, 1, -1, n, 2, traj2),
        "no_outputs": bytes([0, 2]) + matrix(3, 1, [0.25, -0.5, 0]) + exo_model(1, 1, -1, n, 2, traj2),
        "four_outputs": bytes([4, 2]) + matrix(3, 1, [0.25, -0.5, 0]) + exo_model(1, 1, -1, n, 2, traj2),
        "one_input": bytes([3, 1]) + matrix(3, 1, [0.25, -0.5, 0]),
        "model_not_struct": bytes([3, 2]) + matrix(3, 1, [0.25, -0.5, 0]) + matrix(1, 1, [1], usual=False, kind=0),
    }
    if residuals:
        seeds["unit_root"] = bytes([3, 2]) + matrix(2, 1, [1, 0]) + exo_model(1, 0, -1, n, 2, traj2)
    return seeds


def mesh_model(p, q, x, rows, cols, traj, conn_from, conn_to, n_exo, n_nodes, wn=1, drop=None):
    fields = [field(1, 1, [p]), field(1, 1, [q]), field(1, 1, [x]), field(rows, cols, traj), field(1, 1, [wn]),
              field(len(conn_from), 1, conn_from), field(len(conn_to), 1, conn_to), field(1, 1, [n_exo]),
              field(1, 1, [n_nodes])]
    if drop is not None:
        fields[drop] = MISSING
    return structure(fields)


def mesh_seeds(nlhs):
    n = 16
    u, y1, y2, y3 = wave(n, 1, 0), wave(n, 2, 3), wave(n, 1, 5), wave(n, 1.5, 7)
    sd = [0.25 + (i % 4) / 4 for i in range(n)]
    one = u + y1 + sd + sd
    gap = list(one)
    gap[5] = NAN
    gap[n + 9] = NAN
    three = u + y1 + y2 + y3 + sd * 4
    return {
        "one_node_one_input": bytes([nlhs, 2]) + matrix(3, 1, [0.5, 0.25, 1])
        + mesh_model(1, 0, 1, n, 4, one, [1], [2], 1, 1),
        "incomplete_inputs": bytes([nlhs, 2]) + matrix(3, 1, [0.5, 0.25, 1])
        + mesh_model(1, 0, 1, n, 4, gap, [1], [2], 1, 1),
        "three_nodes": bytes([nlhs, 2]) + matrix(10, 1, [0.5, 0.25, -0.5, 0.25, 0.75, -0.25, 1, 0.5, -1, 0.25])
        + mesh_model(1, 1, 1, n, 8, three, [1, 2], [4, 3], 1, 3),
        "own_series": bytes([nlhs, 2]) + matrix(3, 1, [0.5, 1, 0.5]) + mesh_model(1, 0, 1, n, 2, y1 + sd, [1], [1], 0, 1),
        "no_nodes": bytes([nlhs, 2]) + matrix(0, 1, []) + mesh_model(1, 1, 0, n, 2, u + sd, [], [], 1, 0),
        "all_missing": bytes([nlhs, 2]) + matrix(1, 1, [0.5]) + mesh_model(1, 0, -1, 4, 2, [NAN] * 4 + [1] * 4, [], [], 0, 1),
        "state_dim_7": bytes([nlhs, 2]) + matrix(12, 1, [0.25, -0.5] * 6) + mesh_model(6, 6, -1, n, 2, y1 + sd, [], [], 0, 1),
        "bad_connection": bytes([nlhs, 2]) + matrix(3, 1, [0.5, 0.25, 1]) + mesh_model(1, 0, 1, n, 4, one, [3], [2], 1, 1),
        "lengths_differ": bytes([nlhs, 2]) + matrix(3, 1, [0.5, 0.25, 1]) + mesh_model(1, 0, 1, n, 4, one, [1, 1], [2], 1, 1),
        "short_traj": bytes([nlhs, 2]) + matrix(3, 1, [0.5, 0.25, 1]) + mesh_model(1, 0, 1, n, 3, one[:3 * n], [1], [2], 1, 1),
        "missing_nodes": bytes([nlhs, 2]) + matrix(3, 1, [0.5, 0.25, 1])
        + mesh_model(1, 0, 1, n, 4, one, [1], [2], 1, 1, drop=8),
        "short_params": bytes([nlhs, 2]) + matrix(2, 1, [0.5, 0.25]) + mesh_model(1, 0, 1, n, 4, one, [1], [2], 1, 1),
        "too_many_outputs": bytes([4, 2]) + matrix(3, 1, [0.5, 0.25, 1]) + mesh_model(1, 0, 1, n, 4, one, [1], [2], 1, 1),
        "no_outputs": bytes([0, 2]) + matrix(3, 1, [0.5, 0.25, 1]) + mesh_model(1, 0, 1, n, 4, one, [1], [2], 1, 1),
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


def ints(values):
    """A usual int32 column of small numbers (the input's smallInts): one byte each."""
    return bytes([0, 0, len(values), 1]) + bytes(v + 1 for v in values)


def starts(values):
    """A usual int32 column of row starts (smallInts, ascending): one step byte each."""
    steps, previous = [], 0
    for v in values:
        steps.append(v - previous + 1)
        previous = v
    return bytes([0, 0, len(values), 1]) + bytes(steps)


def assignsolve_seeds():
    def call(n, costs, cols, rows, nlhs=4):
        return (bytes([nlhs, 5]) + matrix(1, 1, [n]) + matrix(1, 1, [0]) + matrix(len(costs), 1, costs)
                + ints(cols) + starts(rows))

    random_rows, random_costs, random_cols = [0, 0], [], []
    for i in range(1, 11):  # a 10-by-10 problem: the diagonal plus neighbours, in mixed order
        row = [i, i % 10 + 1, (i + 6) % 10 + 1]
        for j in (row if i % 2 else row[::-1]):
            random_cols.append(j)
            random_costs.append(((i * 7 + j * 3) % 11) / 4)
        random_rows.append(len(random_cols))
    return {
        "example_2x2": call(2, [1, 2, 3, 4], [1, 2, 1, 2], [0, 0, 2, 4]),
        "example_2x2_free_first": call(2, [0, 1, 2, 3, 4], [0, 1, 2, 1, 2], [0, 1, 3, 5]),
        "example_3x3": call(3, [4, 1, 3, 2, 0, 5, 3, 2, 2], [1, 2, 3] * 3, [0, 0, 3, 6, 9]),
        "tolerance_tie": call(2, [1, raw(1.00000001), 5, 5], [1, 2, 1, 2], [0, 0, 2, 4]),
        "tolerance_gap": call(2, [1, raw(1.000001), 5, 5], [1, 2, 1, 2], [0, 0, 2, 4]),
        "single_entry": call(1, [5], [1], [0, 0, 1]),
        "empty_problems": call(0, [], [], []),
        "n_minus_one": call(-1, [], [], []),
        "n_fraction": call(2.75, [1, 2, 3, 4], [1, 2, 1, 2], [0, 0, 2, 4]),
        "price_war": call(4, [0, 5, 0, 7, 0, 9, 1, 1], [1, 2, 1, 2, 1, 2, 3, 4], [0, 0, 2, 4, 6, 8]),
        "shared_column": call(3, [1, 1, 1, 1, 1], [1, 1, 1, 2, 3], [0, 0, 1, 2, 5]),
        "repeated_pair": call(2, [1, 2, 3, 4], [1, 2, 2, 2], [0, 0, 2, 4]),
        "empty_column": call(2, [1, 3], [1, 1], [0, 0, 1, 2]),
        "empty_row": call(2, [1, 2, 3, 4], [1, 2, 1, 2], [0, 0, 0, 4]),
        "column_out_of_range": call(2, [1, 2, 3, 4], [1, 3, 1, 2], [0, 0, 2, 4]),
        "decreasing_starts": call(2, [1, 2, 3, 4], [1, 2, 1, 2], [0, 2, 1, 4]),
        "nan_cost": call(2, [1, NAN, 3, 4], [1, 2, 1, 2], [0, 0, 2, 4]),
        "short_costs": call(2, [1, 2, 3], [1, 2, 1, 2], [0, 0, 2, 4]),
        "three_outputs": call(2, [1, 2, 3, 4], [1, 2, 1, 2], [0, 0, 2, 4], nlhs=3),
        "four_inputs": bytes([4, 4]) + matrix(1, 1, [2]) + matrix(1, 1, [0]) + matrix(4, 1, [1, 2, 3, 4])
        + ints([1, 2, 1, 2]),
        "sparse_10": call(10, random_costs, random_cols, random_rows),
    }


def sparse(rows, cols, entries):
    """A usual sparse input: per element, column by column, 0 and its value byte (stored) or 1."""
    out = bytes([0, 0, rows, cols])
    for j in range(cols):
        for i in range(rows):
            v = entries.get((i, j))
            out += bytes([1]) if v is None else bytes([0]) + (v if isinstance(v, bytes) else value(v))
    return out


def linkpoints_augment_seeds():
    def call(D, c, nlhs=2, nrhs=2):
        return bytes([nlhs, nrhs]) + D + c

    many = {(i, j): ((i * 7 + j * 3) % 23) / 4 for i in range(40) for j in range(30) if (i + 2 * j) % 3 == 0}
    return {
        "example": call(sparse(2, 2, {(0, 0): 0.5}), matrix(1, 1, [0.5])),
        "one_output": call(sparse(2, 2, {(0, 0): 0.5}), matrix(1, 1, [0.5]), nlhs=1),
        "ties": call(sparse(3, 3, {(i, j): 1 for i in range(3) for j in range(3)}), matrix(1, 1, [1])),
        "many_pairs": call(sparse(40, 30, many), matrix(1, 1, [2])),
        "one_set_empty": call(sparse(0, 4, {}), matrix(1, 1, [1])),
        "no_pairs": call(sparse(5, 3, {}), matrix(1, 1, [1])),
        "zero_cost": call(sparse(3, 2, {(0, 0): 0.25, (2, 1): 0}), matrix(1, 1, [0])),
        "nan_distance": call(sparse(2, 2, {(1, 0): NAN}), matrix(1, 1, [1])),
        "square_overflows": call(sparse(1, 2, {(0, 1): raw(1e200)}), matrix(1, 1, [1])),
        "full_matrix": call(matrix(2, 2, [0, 1, 1, 0], usual=False, kind=0), matrix(1, 1, [1])),
        "infinite_cost": call(sparse(2, 2, {(0, 0): 0.5}), matrix(1, 1, [INF])),
        "cost_vector": call(sparse(2, 2, {(0, 0): 0.5}), matrix(1, 2, [1, 2], usual=False, kind=0)),
        "three_outputs": call(sparse(2, 2, {(0, 0): 0.5}), matrix(1, 1, [0.5]), nlhs=3),
        "one_input": bytes([2, 1]) + sparse(2, 2, {(0, 0): 0.5}),
    }


def word(pick):
    """A char input holding the target's usual word number `pick`."""
    return bytes([0, 0, 1, 8, pick])


def lvcapture_seeds():
    GRAB, OPEN, CLOSE, CAPITAL = 0, 1, 2, 3
    region = matrix(1, 4, [1, 1, 20, 20])
    return {
        "open": bytes([1, 2]) + word(OPEN) + matrix(1, 1, [0]),
        "open_one": bytes([1, 2]) + word(OPEN) + matrix(1, 1, [1]),
        "open_alone": bytes([1, 1]) + word(OPEN),
        "grab_alone": bytes([2, 1]) + word(GRAB),
        "grab_region": bytes([2, 4]) + word(GRAB) + region + matrix(1, 1, [3]) + matrix(1, 1, [raw(40000)]),
        "grab_frames_zero": bytes([2, 3]) + word(GRAB) + region + matrix(1, 1, [0]),
        "grab_many_frames": bytes([2, 3]) + word(GRAB) + matrix(1, 4, [1, 1, 28, 28]) + matrix(1, 1, [28]),
        "grab_full_frame": bytes([2, 3]) + word(GRAB) + matrix(1, 4, [1, 1, raw(767), raw(573)]) + matrix(1, 1, [2]),
        "grab_too_large": bytes([2, 3]) + word(GRAB) + matrix(1, 4, [1, 1, raw(767), raw(573)]) + matrix(1, 1, [25]),
        "grab_outside": bytes([2, 2]) + word(GRAB) + matrix(1, 4, [28, 1, -20, 5]),
        "grab_nan_region": bytes([2, 2]) + word(GRAB) + matrix(1, 4, [1, NAN, 5, 5]),
        "grab_short_region": bytes([2, 2]) + word(GRAB) + matrix(1, 3, [1, 1, 5]),
        "grab_inf_shutter": bytes([2, 4]) + word(GRAB) + region + matrix(1, 1, [1]) + matrix(1, 1, [INF]),
        "grab_negative_shutter": bytes([2, 4]) + word(GRAB) + region + matrix(1, 1, [1]) + matrix(1, 1, [raw(-1)]),
        "grab_frames_32768": bytes([2, 3]) + word(GRAB) + region + matrix(1, 1, [raw(32768)]),
        "grab_int32_region": bytes([2, 2]) + word(GRAB) + matrix(1, 4, [0] * 16, usual=False, kind=2),
        "close": bytes([1, 1]) + word(CLOSE),
        "capital_open": bytes([1, 2]) + word(CAPITAL) + matrix(1, 1, [0]),
        "no_inputs": bytes([1, 0]),
        "numeric_command": bytes([1, 1]) + matrix(1, 1, [1], usual=False, kind=0),
    }


def main():
    seeds = {"spangridcut": spangridcut_seeds(), "spangrid": spangrid_seeds(), "offsetgrid": offsetgrid_seeds(),
             "olcapture": olcapture_seeds(), "assignsolve": assignsolve_seeds(), "lvcapture": lvcapture_seeds(),
             "linkpoints_augment": linkpoints_augment_seeds(),
             "exodeviance": exo_seeds(False), "exoresiduals": exo_seeds(True), "meshdeviance": mesh_seeds(1),
             "meshresiduals": mesh_seeds(3)}
    wanted = sys.argv[1:] or list(seeds)
    for plugin in wanted:
        directory = os.path.join(HERE, "corpus", plugin)
        os.makedirs(directory, exist_ok=True)
        for name, data in seeds[plugin].items():
            with open(os.path.join(directory, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
