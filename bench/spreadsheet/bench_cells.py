# The benchmark's cells, exactly as plain_xlsx.c makes them.


def header_text(c):
    return "Label%d" % (c + 1)


def value(r, c):
    x = (r * 2654435761 + c * 40503) & 0xFFFFFFFF
    return float(x % 1000003)
