#pragma once
// Test builds only: SIGUSR2 makes the link's protocol thread stop in its loop (and a second
// SIGUSR2 lets it go), so a test can show that a hung link stops the watchdog pings.

namespace ab::app {

void InstallLinkHold();
// Called from the protocol thread's loop; returns once no hold is asked for.
void HoldLinkWhileAsked();
// Ends any hold for good (shutdown joins the protocol thread).
void ReleaseLinkHold();

}  // namespace ab::app
