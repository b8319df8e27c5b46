// Opening an .xlsx from any bytes and reading every sheet: a workbook or a WorkbookError.
#include "skiffhand/workbook/workbook.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const auto wb = skiffhand::workbook::Workbook::from_bytes(
            QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size)));
        for (const auto& sheet : wb.sheets()) {
            try {
                (void)wb.read_sheet(sheet);
            } catch (const skiffhand::workbook::WorkbookError&) {
            }
        }
    } catch (const skiffhand::workbook::WorkbookError&) {
    }
    return 0;
}
