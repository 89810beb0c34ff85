#pragma once

#include "view/replication_view.h"

#include <QWidget>

#include <map>

class QGridLayout;
class QLabel;

namespace app {

// The status lines: a caption on the left, the bold value on the right, thin rules
// between them and small pictures beside the servers and the times.
class StatusBlock : public QWidget {
    Q_OBJECT
public:
    explicit StatusBlock(QWidget* parent = nullptr);

    QLabel* line(replication::StatusLine which) const { return lines_.at(which); }

private:
    void addLine(replication::StatusLine which, const QString& caption, const QString& objectName);
    void addRule();
    void addPictures();

    QGridLayout* grid_;
    std::map<replication::StatusLine, QLabel*> lines_;
    std::map<replication::StatusLine, int> rows_;
};

}  // namespace app
