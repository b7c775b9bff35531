// The spreadsheet as an automation application: KNSpreadsheet.Application with its Workbooks
// collection (Add, Open of .xlsx and .csv files, Item, Count), for scripts that need a real
// workbook to hand to the transfer adapter.
#pragma once

#include "platform/com/com_ptr.h"
#include "spreadsheet/spreadsheet_typelib.h"

namespace kn::spreadsheet {

// A new application object with no workbook open.
com_ptr<_Application> make_application();

}  // namespace kn::spreadsheet
