#!/usr/bin/python3
"""Prints what openpyxl reads from a workbook, as JSON on standard output:
{"sheets": [{"name": ..., "max_row": n, "merged": [...], "rows": {"1": {"A": [type, value]}}}]}
type is openpyxl's data type ("s", "n", "b", "d", "f", "e"); dates are given as ISO text.
The tests use it as a reader that is independent of the product's own."""
import datetime
import json
import sys

import openpyxl

wb = openpyxl.load_workbook(sys.argv[1])
out = {"sheets": []}
for ws in wb.worksheets:
    rows = {}
    for row in ws.iter_rows():
        for cell in row:
            if cell.value is None:
                continue
            value = cell.value
            if isinstance(value, (datetime.datetime, datetime.date, datetime.time)):
                value = value.isoformat()
            rows.setdefault(str(cell.row), {})[cell.column_letter] = [cell.data_type, value,
                                                                      cell.number_format]
    out["sheets"].append({"name": ws.title, "max_row": ws.max_row,
                          "merged": [str(r) for r in ws.merged_cells.ranges], "rows": rows})
json.dump(out, sys.stdout, ensure_ascii=False)
