// Text streams, as the drive services close and flush them all.
#pragma once

namespace dos {


void close_all_streams();
void flush_all_streams();  // what every open text stream holds, written out

}  // namespace dos
