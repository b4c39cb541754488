// The widget library starts with the screen base; until then it holds nothing.
namespace zelvin_ui_detail {
int placeholder()
{
    return 0;
}
}  // namespace zelvin_ui_detail
