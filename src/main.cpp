// main.cpp
// Starts the host console (a real terminal, or plain lines when the output is
// not one) and runs the session; the session ends the process itself.
#include "core/session.h"
#include "run/driver.h"
#include "platform/host.h"

int main(int argc, char** argv)
{
    StartHostConsole();
    RunSession(session, argc, argv);
}
