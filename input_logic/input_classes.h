#pragma once
void RegisterInputClasses();
