/*
 * Declares the one call that registers the game layer's classes.
 */
#pragma once
void RegisterGameClasses();
