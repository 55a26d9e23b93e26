// Shared fixtures for the tests live beside this file.
