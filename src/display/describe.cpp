// The output that renders the packet descriptions of the print stream.
#include "display/describe.h"

#include "display/json_output.h"
#include "display/text_output.h"
#include "frame/options.h"

const PacketOutput *out = &textOutput;

void chooseOutput() {
    out = (option & OPT_JSON) ? &jsonOutput : &textOutput;
}
