# Stands in for the desktop automation helper in tests that need no desktop.
# Per mode (argv[1]) it answers what the environment says:
#   FAKE_<MODE>_OUT   standard output (a "hex:" prefix gives raw bytes in hex)
#   FAKE_<MODE>_ERR   standard error;  FAKE_<MODE>_CODE  exit code
#   FAKE_SLEEP        seconds to sleep before answering
#   FAKE_STDIN_DIR    folder where the received values are kept as <mode>.json
import os
import sys
import time

mode = sys.argv[1]
key = mode.upper().replace("-", "_")
data = sys.stdin.read()
folder = os.environ.get("FAKE_STDIN_DIR")
if folder:
    with open(os.path.join(folder, mode + ".json"), "w", encoding="utf-8") as f:
        f.write(data)
time.sleep(float(os.environ.get("FAKE_SLEEP", "0")))
out = os.environ.get("FAKE_%s_OUT" % key, "")
if out.startswith("hex:"):
    sys.stdout.buffer.write(bytes.fromhex(out[4:]))
else:
    sys.stdout.write(out)
sys.stdout.flush()
sys.stderr.write(os.environ.get("FAKE_%s_ERR" % key, ""))
sys.exit(int(os.environ.get("FAKE_%s_CODE" % key, "0")))
