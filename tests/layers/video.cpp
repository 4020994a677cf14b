/*
 * Exits 0 when the name run.mp4 selects the Mp4 container.
 */
#include "video/video.h"

int main() {
    return kel::VideoContainerFromName("run.mp4") == kel::VideoContainer::Mp4 ? 0 : 1;
}
