/*
 * Declares the one call that registers the render classes by name.
 */
#pragma once
void RegisterRenderClasses();
