#include <stdlib.h>

#include "app/run.h"

int main() {
  // ONNX Runtime, which speaks with the voice, has telemetry of its own: it
  // writes a device id and a database under XDG_CACHE_HOME, leaves a log in
  // the temporary folder and asks for a telemetry host, whatever the calls
  // made to it. Only this variable, set before the runtime is first used,
  // turns it off; it is set here, over any value the user's environment
  // holds, because the app writes only under its data folder and sends
  // nothing off the computer.
  setenv("ORT_DISABLE_TELEMETRY", "1", 1);
  velmora::run();
}
