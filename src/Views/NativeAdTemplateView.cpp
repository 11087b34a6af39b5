/*
 * Maps template types to their raw names and layout resource names, and builds
 * NativeAdTemplateView, which takes its content view from such a layout in the SDK's resource
 * bundle. Both make overloads construct the view and only then call loadTemplate. That order is
 * needed because loadTemplate uses shared_from_this for the tap recognizer, which requires shared
 * ownership. loadTemplate removes any earlier content view first, so loading again leaves a single
 * one.
 */
#include "Views/NativeAdTemplateView.h"

#include "Core/PlatformFacts.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Support/Console.h"
#include "Platform/UIKit/UITapGestureRecognizer.h"
#include "Views/NativeAdTemplateLayout.h"

namespace qor {

// For example, medium gives "Medium".
std::string_view rawValue(NativeAdTemplateView::TemplateType type) {
    switch (type) {
        case NativeAdTemplateView::TemplateType::default_:
            return "Default";
        case NativeAdTemplateView::TemplateType::medium:
            return "Medium";
        case NativeAdTemplateView::TemplateType::article:
            return "Article";
    }
    return {};
}

// The match is exact and case-sensitive, so "medium" gives nothing.
std::optional<NativeAdTemplateView::TemplateType> templateTypeFromRawValue(std::string_view raw) {
    using Type = NativeAdTemplateView::TemplateType;
    for (const Type type : {Type::default_, Type::medium, Type::article}) {
        if (rawValue(type) == raw) return type;
    }
    return std::nullopt;
}

// For example, medium gives "NativeAdTemplateMedium", which is loaded as a "layout" resource.
std::string templateLayoutName(NativeAdTemplateView::TemplateType type) {
    return "NativeAdTemplate" + std::string(rawValue(type));
}

std::shared_ptr<NativeAdTemplateView> NativeAdTemplateView::make(platform::CGRect frame) {
    auto view = std::make_shared<NativeAdTemplateView>(platform::ConstructionKey<NativeAdTemplateView>{}, frame);
    view->loadTemplate();
    return view;
}

std::shared_ptr<NativeAdTemplateView> NativeAdTemplateView::make(platform::CGRect frame, std::string templateName) {
    auto view = std::make_shared<NativeAdTemplateView>(platform::ConstructionKey<NativeAdTemplateView>{}, frame);
    // An unknown name falls back to the medium template, while templateName_ still keeps the text
    // as given.
    view->template_ = templateTypeFromRawValue(templateName).value_or(TemplateType::medium);
    view->templateName_ = std::move(templateName);
    view->loadTemplate();
    return view;
}

void NativeAdTemplateView::loadTemplate() {
    // The previous content view is detached and dropped before the new one loads, so repeated
    // calls never stack views.
    if (const auto old = contentView()) {
        old->removeFromSuperview();
        contentView_.reset();
    }
    const auto resources = sdkResourceBundle(*platform::Bundle::frameworkBundle());
    const auto content = loadNativeAdTemplate(*resources, templateLayoutName(template_));
    contentView_ = content;
    // Only the width follows the superview, so the layout's height is kept.
    content->setAutoresizingMask(platform::UIViewAutoresizing::flexibleWidth);
    content->setUserInteractionEnabled(true);
    // The recognizer calls onClicked on this view, through the shared pointer to it.
    auto self = std::static_pointer_cast<NativeAdTemplateView>(shared_from_this());
    content->addGestureRecognizer(
        std::make_shared<platform::UITapGestureRecognizer>(self, &NativeAdTemplateView::onClicked));
    addSubview(content);
}

void NativeAdTemplateView::onClicked() { platform::writeConsoleLine("Tets"); }

void NativeAdTemplateView::prepareForInterfaceBuilder() {
    UIView::prepareForInterfaceBuilder();
    loadTemplate();
    // Runs after loadTemplate so it reaches the newly loaded content view.
    if (const auto content = contentView()) content->prepareForInterfaceBuilder();
}

}  // namespace qor
