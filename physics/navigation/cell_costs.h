#pragma once
// The cell cost table's defaults (CellCostTable, cell_grid.h). Single-kind movers rewrite its
// entries 0, 4 and 5 before they read cells, and a mover of several kinds reads them as the last
// one left them: the path-finding service puts the defaults back whenever it lets a level's
// graph go, so that no level, and no service made after another, starts with the last one's
// mover costs.

// Every entry back to its default (entries 0, 4 and 5 included).
void ResetCellCosts();
