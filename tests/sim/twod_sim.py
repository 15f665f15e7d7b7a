"""The 2D caller's score table for simulated reads.

`write_mismatch_matrix` writes "mismatch_matrix.txt": 4096 rows, one per
(template 3-mer, complement 3-mer) pair in template orientation (row 64 i + j),
column "prob": a strong diagonal and the rest of each row's mass spread
evenly, so no entry is zero unless asked for.
"""


def write_mismatch_matrix(path, match=0.7, mismatch=None):
    """mismatch defaults to (1 - match) / 63; a mismatch of 0 writes zeros."""
    if mismatch is None:
        mismatch = (1.0 - match) / 63.0
    with open(path, "w") as f:
        f.write("prob\n")
        for i in range(64):
            for j in range(64):
                f.write("%.6g\n" % (match if i == j else mismatch))
