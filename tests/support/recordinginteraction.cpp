#include "recordinginteraction.h"

namespace {

using State = RecordingInteraction::State;

class Hook : public Interaction::MouseHook
{
public:
    explicit Hook(std::shared_ptr<State> state) : state(std::move(state)) {}
    bool supported() const override { return state->hookSupported; }
    bool install(LeftButtonReleased callback, std::uint32_t &error) override
    {
        state->calls << QStringLiteral("install");
        if (!state->hookWorks) {
            error = state->hookError;
            return false;
        }
        state->callback = callback;
        return true;
    }
    void remove() override
    {
        state->calls << QStringLiteral("remove");
        state->callback = nullptr;
    }

private:
    std::shared_ptr<State> state;
};

class HitTester : public Interaction::HitTester
{
public:
    explicit HitTester(std::shared_ptr<State> state) : state(std::move(state)) {}
    Interaction::Hit hitTest(std::int32_t x, std::int32_t y) override
    {
        state->calls << QStringLiteral("hitTest %1,%2").arg(x).arg(y);
        return state->hit;
    }
    std::string stateText(std::uint32_t flag) override
    {
        return "flag 0x" + QString::number(flag, 16).toStdString();
    }

private:
    std::shared_ptr<State> state;
};

class CaretReader : public Interaction::CaretReader
{
public:
    explicit CaretReader(std::shared_ptr<State> state) : state(std::move(state)) {}
    bool caret(Interaction::Edges &rect) override
    {
        state->calls << QStringLiteral("caret");
        if (state->caretPresent)
            rect = state->caret;
        return state->caretPresent;
    }

private:
    std::shared_ptr<State> state;
};

class DocumentManager : public Interaction::DocumentManager
{
public:
    explicit DocumentManager(std::shared_ptr<State> state) : state(std::move(state)) {}
    std::int32_t create(bool &held) override
    {
        state->calls << QStringLiteral("create");
        held = state->managerGives;
        return state->managerResult;
    }
    void release() override { state->calls << QStringLiteral("release"); }

private:
    std::shared_ptr<State> state;
};

} // namespace

RecordingInteraction::RecordingInteraction()
    : state(std::make_shared<State>())
{
}

Interaction::Seams RecordingInteraction::seams()
{
    Interaction::Seams seams;
    seams.hook = std::make_unique<Hook>(state);
    seams.hitTester = std::make_unique<HitTester>(state);
    seams.caretReader = std::make_unique<CaretReader>(state);
    seams.documentManager = std::make_unique<DocumentManager>(state);
    seams.virtualScreen = [state = state] { return state->virtualScreen; };
    return seams;
}

void RecordingInteraction::releaseLeft(std::int32_t x, std::int32_t y)
{
    if (state->callback)
        state->callback(x, y);
}
