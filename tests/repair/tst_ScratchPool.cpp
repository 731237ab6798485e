#include "ScratchPool.h"

#include <QtTest>

#include <barrier>
#include <set>
#include <thread>
#include <vector>

using kelmora::ScratchPool;

namespace {

// One type per test: each has a pool of its own.
template <int>
struct Scratch {
    int uses = 0;
};

// The objects that `count` threads hold at the same time, one each.
template <typename T>
std::set<T *> heldAtOnce(int count)
{
    std::vector<T *> held(static_cast<std::size_t>(count));
    std::barrier allClaimed(count);
    {
        std::vector<std::jthread> threads;
        for (auto &object : held) {
            threads.emplace_back([&object, &allClaimed] {
                const auto lease = ScratchPool<T>::claim();
                object = &*lease;
                ++object->uses;
                allClaimed.arrive_and_wait();
            });
        }
    }
    return {held.begin(), held.end()};
}

} // namespace

class TestScratchPool : public QObject {
    Q_OBJECT

private slots:
    void nestedClaimsGetObjectsOfTheirOwn();
    void anEndedThreadLeavesItsObjectToTheNext();
    void asManyObjectsAsClaimsAtOnce();
};

void TestScratchPool::nestedClaimsGetObjectsOfTheirOwn()
{
    using T = Scratch<0>;
    const auto outer = ScratchPool<T>::claim();
    const auto inner = ScratchPool<T>::claim();
    QVERIFY(&*outer != &*inner);
}

// Nothing runs when a thread ends: its object stays as it was, for the
// next thread to claim.
void TestScratchPool::anEndedThreadLeavesItsObjectToTheNext()
{
    using T = Scratch<1>;
    T *first = nullptr;
    std::jthread([&first] {
        const auto lease = ScratchPool<T>::claim();
        first = &*lease;
        first->uses = 7;
    }).join();
    T *second = nullptr;
    std::jthread([&second] {
        const auto lease = ScratchPool<T>::claim();
        second = &*lease;
        ++second->uses;
    }).join();
    QCOMPARE(second, first);
    QCOMPARE(second->uses, 8);
}

void TestScratchPool::asManyObjectsAsClaimsAtOnce()
{
    using T = Scratch<2>;
    const std::set<T *> first = heldAtOnce<T>(4);
    QCOMPARE(first.size(), 4u);
    // Four more threads, after the first four ended: the same four objects.
    QCOMPARE(heldAtOnce<T>(4), first);
    for (const T *object : first)
        QCOMPARE(object->uses, 2);
}

QTEST_APPLESS_MAIN(TestScratchPool)
#include "tst_ScratchPool.moc"
