#include "analysis/scale_analysis.h"

#include "analysis/bitmap_scale_analysis.h"
#include "analysis/deep_scale_analysis.h"

std::unique_ptr<ScalePass> scale_pass(const Picture &dark, const Picture &raw_test)
{
    if (dark.is_null() || raw_test.is_null())
        return nullptr;
    if (dark.is_bitmap() && raw_test.is_bitmap())
        return std::make_unique<ScaleTablesPass>(dark.bitmap(), raw_test.bitmap());
    return deep_scale_pass(dark, raw_test);
}

ScaleCurves scale_curves(const Picture &dark, const Picture &raw_test)
{
    const std::unique_ptr<ScalePass> pass = scale_pass(dark, raw_test);
    if (!pass)
        return ScaleCurves();
    if (pass->part_count() > 0)
        run_pass_parts(*pass);
    return pass->curves();
}
