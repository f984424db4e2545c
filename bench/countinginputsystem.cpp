#include "countinginputsystem.h"

void CountingInputSystem::sendInput(const std::vector<Input::Record> &batch)
{
    for (const Input::Record &record : batch) {
        if (record.type == Input::Record::Mouse && (record.dwFlags & Input::MouseMove))
            moveCount.fetch_add(1, std::memory_order_relaxed);
    }
    recordCount.fetch_add(batch.size(), std::memory_order_relaxed);
}
