/*
 * Builds an Engine around a platform, an archive that may start null, and a new ResourceTable.
 */
#include "app/engine.h"

namespace kel {

Engine::Engine(Platform* platformService, EntrySource* archiveService)
    : platform(platformService),
      archive(archiveService),
      globalResources(std::make_unique<ResourceTable>()) {}

Engine::~Engine() = default;

}  // namespace kel
