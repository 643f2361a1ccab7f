/*
 * Checks that report-list columns open at the widths held in the registry and that, while the list
 * exists, the widths set on it are written back both to the registry in memory and to its settings
 * file.
 */
#include <gtest/gtest.h>

#include <wx/dialog.h>
#include <wx/listctrl.h>

#include "gui/dialogframe.h"
#include "settings/registry.h"
#include "support/testenv.h"

TEST(DialogFrame, ListColumnsTakeTheStoredWidthsAndStoreThemWhileTheListExists)
{
    CRegistry& reg = GetRegistry();
    reg.Assign(reg.xf_Account, 120);
    // A stored width of -1 leaves the list to choose the column's width.
    reg.Assign(reg.xf_Enabled, -1);
    {
        wxDialog dialog(nullptr, wxID_ANY, "Columns");
        auto* list = new wxListCtrl(&dialog, wxID_ANY, wxDefaultPosition, wxSize(400, 200), wxLC_REPORT);
        InsertColumns(*list, {{"Account", &reg.xf_Account}, {"Enabled", &reg.xf_Enabled}});
        ASSERT_EQ(list->GetColumnCount(), 2);
        EXPECT_EQ(list->GetColumnWidth(0), 120);
        EXPECT_GT(list->GetColumnWidth(1), 0) << "-1 lets the list choose";
        list->SetColumnWidth(0, 77);
        list->SetColumnWidth(1, 55);
        // Called inside the scope, while the dialog and its list still exist.
        StoreColumnWidths(*list, {{"Account", &reg.xf_Account}, {"Enabled", &reg.xf_Enabled}});
    }
    EXPECT_EQ(reg.CopyOf(reg.xf_Account), 77);
    EXPECT_EQ(reg.CopyOf(reg.xf_Enabled), 55);
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    // Reads the file itself, under the lock, to show the widths reached the disk; the -999 default
    // makes a missing key fail the check.
    CRegistryBase onDisk(reg.GetFilePath());
    EXPECT_EQ(onDisk.GetLong("ColumnSize", "xf_Account", -999), 77);
    EXPECT_EQ(onDisk.GetLong("ColumnSize", "xf_Enabled", -999), 55);
}
