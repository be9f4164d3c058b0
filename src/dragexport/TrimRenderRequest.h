#pragma once
// One drag render: a time range of a sample file and the sample's display name.

#include <QString>

struct TrimRenderRequest {
    QString path;
    QString name;
    double start = 0; // seconds
    double end = 0;   // seconds

    bool operator==(const TrimRenderRequest &o) const
    {
        return path == o.path && name == o.name && start == o.start && end == o.end;
    }
    bool operator!=(const TrimRenderRequest &o) const { return !(*this == o); }
};
