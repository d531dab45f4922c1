/*
 * Checks that a handler wrapped by guarded() turns what it throws into one message box, shown only
 * after the handler has returned to the event loop, and that a handler which throws nothing shows
 * no box.
 */
#include "widgets/error_box.h"
#include "platform/errors.h"
#include "window_support.h"

#include <QMessageBox>
#include <QPushButton>

class TestErrorBox : public QObject {
    Q_OBJECT

private slots:
    void handler_error_shows_one_box_after_the_handler_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<QString>("expected");
        QTest::newRow("program error") << 0 << "Unable to write to /x/dark.ini. Disk quota exceeded";
        QTest::newRow("standard error") << 1 << "vector";
        // std::bad_alloc is a std::exception too, but its row expects a fixed text and not what()
        // as the row above does.
        QTest::newRow("out of memory") << 2 << "Out of memory";
        QTest::newRow("anything else") << 3 << "Unknown error";
    }
    void handler_error_shows_one_box_after_the_handler()
    {
        QFETCH(int, fault);
        QFETCH(QString, expected);
        bool rest_ran = false;
        auto handler = guarded([&] {
            switch (fault) {
            case 0: throw unable_to_write("/x/dark.ini", "Disk quota exceeded");
            case 1: throw std::out_of_range("vector");
            case 2: throw std::bad_alloc();
            // An int has no message and is no std::exception, so it reaches the fallback text.
            default: throw 42;
            }
            rest_ran = true;
        });

        MessageAnswer answer;
        handler();
        // The box waits for the event loop: the signal that failed is over first.
        QVERIFY(!QApplication::activeModalWidget());
        QVERIFY(!rest_ran);
        QTRY_VERIFY(answer.answered());
        QCOMPARE(answer.title, "Quarnel");
        QCOMPARE(answer.text, expected);
        QCOMPARE(answer.icon, QMessageBox::Critical);
        QTRY_VERIFY(!QApplication::activeModalWidget());
    }

    void handler_without_error_shows_nothing()
    {
        int runs = 0;
        guarded([&] { ++runs; })();
        // A box would come only through the event loop, so the loop has to run for a while before
        // its absence means anything.
        QTest::qWait(30);
        QCOMPARE(runs, 1);
        QVERIFY(!QApplication::activeModalWidget());
    }
};

QTEST_MAIN(TestErrorBox)
#include "test_error_box.moc"
