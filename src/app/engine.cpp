#include "app/engine.h"

#include <cstring>

namespace kel {

Engine::Engine(Platform* platformService, EntrySource* archiveService)
    : platform(platformService),
      archive(archiveService),
      globalResources(std::make_unique<ResourceTable>()) {
    FontSlot& tahoma = fontTable[0];
    std::strcpy(tahoma.faceName, "Tahoma");
    tahoma.cellHeight = 18;
}

Engine::~Engine() = default;

}  // namespace kel
