#pragma once
// Opening and closing of the toolkit's modules, called by Gfx2dOpen and
// Gfx2dClose in this order (closed in reverse).

bool Gfx2dBrushModuleOpen();
void Gfx2dBrushModuleClose();
bool Gfx2dPathModuleOpen();
void Gfx2dPathModuleClose();
bool Gfx2dFontModuleOpen();
void Gfx2dFontModuleClose();
// The gathering of draws (gfx2d_batch.h): opened last, closed first.
void Gfx2dBatchModuleOpen();
void Gfx2dBatchModuleClose();
