/*
 * Declares the single function that registers the audio classes.
 */
#pragma once
void RegisterAudioClasses();
