#include "interactionsystem_null.h"

namespace Interaction {
namespace {

class NullHook : public MouseHook
{
public:
    bool supported() const override { return false; }
    bool install(LeftButtonReleased, std::uint32_t &error) override
    {
        error = std::uint32_t(-NotSupported);
        return false;
    }
    void remove() override {}
};

class NullHitTester : public HitTester
{
public:
    Hit hitTest(std::int32_t, std::int32_t) override
    {
        Hit hit;
        hit.error = NotSupported;
        return hit;
    }
    std::string stateText(std::uint32_t) override { return {}; }
};

class NullCaretReader : public CaretReader
{
public:
    bool caret(Edges &) override { return false; }
};

class NullDocumentManager : public DocumentManager
{
public:
    std::int32_t create(bool &held) override
    {
        held = false;
        return NotSupported;
    }
    void release() override {}
};

} // namespace

Seams nullSeams()
{
    Seams seams;
    seams.hook = std::make_unique<NullHook>();
    seams.hitTester = std::make_unique<NullHitTester>();
    seams.caretReader = std::make_unique<NullCaretReader>();
    seams.documentManager = std::make_unique<NullDocumentManager>();
    return seams;
}

} // namespace Interaction
