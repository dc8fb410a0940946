// The setup step: legacy migration, the self-update state and the settings.
#pragma once

class Shell;

// Runs on the main thread before the first command; never fails.
void setup_app(Shell& shell);
